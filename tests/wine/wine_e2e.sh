#!/usr/bin/env bash
# The Windows build run as a user runs it: in a console (Wine's, drawn in a
# tmux pane), its standard output redirected to a file that must stay empty,
# the command line handed over exactly through a batch file. Then the same
# images through the Windows and the Linux build, byte for byte.
#
# usage: wine_e2e.sh SNSTAMP_EXE LINUX_SNSTAMP SOURCE_DIR
set -u
exe=$(realpath "$1") linux=$(realpath "$2") src=$(realpath "$3")
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
work=$(mktemp -d /tmp/snstamp-wine-XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
trap '"$wineserver" -k >/dev/null 2>&1; tmux kill-session -t snstamp-wine 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w  # the new prefix is complete only once its set-up processes end
"$wineserver" -p  # one server for all cases, so that each start is quick

passed=0 failed=0
fail() { echo "FAIL: $case_name: $*"; ok=0; }

# Runs DIR/run.bat in a console ROWS high; leaves the screen in DIR/screen.
run_console() {
  local dir=$1 rows=$2 previous=
  tmux new-session -d -s snstamp-wine -x 100 -y "$rows" \
    "cd '$dir' && '$wine' cmd /c run.bat; touch done; sleep 600"
  # Hang guard only: the batch file touches "done" when it ends.
  for _ in $(seq 600); do [ -f "$dir/done" ] && break; sleep 0.1; done
  # The console is drawn asynchronously: wait for the screen to settle.
  for _ in $(seq 50); do
    tmux capture-pane -p -t snstamp-wine > "$dir/screen"
    [ "$(cat "$dir/screen")" = "$previous" ] && break
    previous=$(cat "$dir/screen")
    sleep 0.2
  done
  tmux kill-session -t snstamp-wine
  sed -i -e 's/[[:space:]]*$//' -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$dir/screen"
}

# case NAME COMMAND_LINE EXPECTED_SCREEN EXPECTED_STATUS [ROWS] [REDIRECT]
# with SETUP and CHECK as shell functions run in the case's directory.
case_dir=
case_() {
  case_name=$1 ok=1
  local line=$2 screen=$3 status=$4 rows=${5:-30} redirect=${6-" > out.txt"}
  case_dir=$work/$passed-$failed-$RANDOM
  mkdir -p "$case_dir" && cd "$case_dir" || exit 1
  cp "$exe" snstamp.exe
  cp "$src/examples/image01.hex" image01.hex
  setup
  printf '@echo off\r\n%s%s\r\necho %%ERRORLEVEL%%> status.txt\r\n' "$line" "$redirect" > run.bat
  run_console "$case_dir" "$rows"
  [ "$(cat screen)" = "$screen" ] || fail "screen was <$(cat screen)>, expected <$screen>"
  [ "$(tr -d ' \r\n' < status.txt 2>/dev/null)" = "$status" ] || fail "status $(cat status.txt 2>/dev/null)"
  [ ! -s out.txt ] || fail "standard output not empty: $(cat out.txt)"
  check
  if [ $ok = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  setup() { :; }
  check() { :; }
}
setup() { :; }
check() { :; }

usage='Serstamp. Wrong number of parameters.
Usage:   snstamp <filename> <serial number>
Example: snstamp image01.hex 001.234.567'
success='Serstamp. File snstamp.hex succesfully created'
cannot_create="Serstamp. Can't create file snstamp.hex"
not_found="Serstamp. Can't find file"
stamped() { cmp -s snstamp.hex "$src/tests/e2e/image01.stamped.hex" || fail "snstamp.hex differs"; }
no_output() { [ ! -e snstamp.hex ] || fail "snstamp.hex was created"; }

check() { no_output; }
case_ "no arguments" 'snstamp.exe' "$usage" 0
check() { no_output; }
case_ "three arguments" 'snstamp.exe image01.hex 001.234.567 x' "$usage" 0
check() { no_output; }
case_ "missing input" 'snstamp.exe missing.hex 001.234.567' "$not_found" 0
check() { no_output; }
case_ "empty quotes as the file name" 'snstamp.exe "" 001.234.567' "$not_found" 0
check() { no_output; }
case_ "not a number" 'snstamp.exe image01.hex 12.345.67x' \
  "Serstamp. Inadequate parameter. 12.345.67x doesn't seem to be a number" 0
check() { no_output; }
case_ "empty serial number" "snstamp.exe image01.hex ''" \
  "Serstamp. Inadequate parameter.  doesn't seem to be a number" 0
check() { no_output; }
case_ "wrong length" 'snstamp.exe image01.hex 12.345.678' "Serstamp. Second parameter length must be 9" 0
check() { stamped; }
case_ "success" 'snstamp.exe image01.hex 001.234.567' "$success" 0
check() { stamped; }
case_ "success with standard output on the console" 'snstamp.exe image01.hex 001.234.567' \
  "$success" 0 30 ""
check() { stamped; }
case_ "tabs between arguments" "$(printf 'snstamp.exe\timage01.hex\t001.234.567')" "$success" 0
setup() { cp image01.hex "my image.hex"; }
check() { stamped; }
case_ "name with a blank in double quotes" 'snstamp.exe "my image.hex" 001.234.567' "$success" 0
setup() { cp image01.hex "my image.hex"; }
check() { stamped; }
case_ "name with a blank in single quotes" "snstamp.exe 'my image.hex' 001.234.567" "$success" 0
setup() { cp image01.hex snstamp.hex; }
check() { cmp -s snstamp.hex image01.hex || fail "the input was changed"; }
case_ "input is the output" 'snstamp.exe snstamp.hex 001.234.567' "$cannot_create" 0
setup() { echo previous > snstamp.hex; }
check() { stamped; [ "$(ls | grep -c tmp)" = 0 ] || fail "a temporary was left"; }
case_ "existing output replaced" 'snstamp.exe image01.hex 001.234.567' "$success" 0
setup() { printf ':10000000\r\n' > short.hex; echo previous > snstamp.hex; }
check() { [ "$(cat snstamp.hex)" = previous ] || fail "snstamp.hex was changed"; }
case_ "first line that cannot be stamped" 'snstamp.exe short.hex 001.234.567' \
  "Serstamp. Inadequate parameter. 001.234.567 doesn't seem to be a number" 0
# Four lines on a console four rows high: the line end after the last one
# moves the buffer up a row, so the first line scrolls away.
check() { no_output; }
case_ "console scrolls below its last row" 'snstamp.exe missing.hex 1 & snstamp.exe' "$usage" 0 4

# The same images through both builds give the same bytes.
diff_dir=$work/differential
mkdir -p "$diff_dir" && cd "$diff_dir" || exit 1
cp "$exe" snstamp.exe
python3 - "$src/examples/image01.hex" <<'PY'
import os, sys
record = open(sys.argv[1], 'rb').read().split(b'\r\n')[0]
long_line = b'x' * 1000
images = {
    'crlf': record + b'\r\n:00000001FF\r\n',
    'lf': record + b'\n:00000001FF\n',
    'cr': record + b'\r:00000001FF\r',
    'mixed': record + b'\n\r\r\n\n' + b'a\rb\nc',
    'end-mark': record + b'\r\nkept\r\n\x1agone\r\n',
    'end-mark-inside': record + b'\r\nke\x1apt\r\n',
    'nul-byte': record + b'\r\nbefore\x00after\r\n\x00\r\n',
    'long-lines': record + b'\r\n' + long_line + b'\r\n' + long_line,
    'block-boundary': record + b'\r\n' + b'y' * (256 - 45 - 1) + b'\r\nz' + b'q' * 300 + b'\r\n',
    'lower-case': record.lower().replace(b'ffffffff', b'FFFFFFFF') + b'\r\n',
    'no-line-end': record,
}
bat = ['@echo off']
for name, content in images.items():
    os.mkdir(name)
    open(os.path.join(name, 'in.hex'), 'wb').write(content)
    bat += ['cd ' + name, '..\\snstamp.exe in.hex 001.234.567 > out.txt', 'cd ..']
open('run.bat', 'w', newline='').write('\r\n'.join(bat) + '\r\n')
PY
run_console "$diff_dir" 30
for image in */; do
  image=${image%/}
  case_name="differential: $image" ok=1
  mkdir -p "$work/linux/$image" && cp "$image/in.hex" "$work/linux/$image/"
  (cd "$work/linux/$image" && script -qec "'$linux' in.hex 001.234.567" /dev/null > /dev/null)
  [ -f "$image/snstamp.hex" ] || fail "no output from the Windows build"
  cmp -s "$image/snstamp.hex" "$work/linux/$image/snstamp.hex" || fail "the builds' outputs differ"
  if [ $ok = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done

echo "wine: $passed passed, $failed failed"
[ "$failed" = 0 ]
