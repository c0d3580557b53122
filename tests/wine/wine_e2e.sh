#!/usr/bin/env bash
# The Windows build run as a user runs it: in a console (Wine's, drawn in a
# tmux pane), its standard output redirected to a file that must stay empty,
# the command line handed over exactly through a batch file (or wide, through
# CreateProcessW in helper.c). Each case is one row. Then large copies ended
# from outside and watched by scanners, and the same images through the
# Windows and the Linux build, byte for byte.
#
# usage: wine_e2e.sh SNSTAMP_EXE LINUX_SNSTAMP SOURCE_DIR
set -u
exe=$(realpath "$1") linux=$(realpath "$2") src=$(realpath "$3")
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
work=$(mktemp -d /tmp/snstamp-wine-XXXXXX)
session=snstamp-wine-$$  # a tmux session of this run alone
export WINEPREFIX=$work/prefix WINEDEBUG=-all
trap '"$wineserver" -k >/dev/null 2>&1; tmux kill-session -t "$session" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w  # the new prefix is complete only once its set-up processes end
"$wineserver" -p  # one server for all cases, so that each start is quick

helper=$work/helper.exe
x86_64-w64-mingw32-gcc-posix -O2 -static -o "$helper" "$src/tests/wine/helper.c" -lversion || exit 1

passed=0 failed=0
fail() { echo "FAIL: $case_name: $*"; ok=0; }

# Runs DIR/run.bat in a console ROWS high; leaves the screen in DIR/screen.
run_console() {
  local dir=$1 rows=$2 previous=
  tmux -u new-session -d -s "$session" -x 100 -y "$rows" \
    "cd '$dir' && '$wine' cmd /c run.bat; touch done; sleep 600"
  # Hang guard only: the batch file touches "done" when it ends.
  for _ in $(seq 600); do [ -f "$dir/done" ] && break; sleep 0.1; done
  # The console is drawn asynchronously: wait for the screen to settle.
  for _ in $(seq 50); do
    tmux capture-pane -p -t "$session" > "$dir/screen"
    [ "$(cat "$dir/screen")" = "$previous" ] && break
    previous=$(cat "$dir/screen")
    sleep 0.2
  done
  tmux kill-session -t "$session"
  sed -i -e 's/[[:space:]]*$//' -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$dir/screen"
}

# Each case runs in a directory of its own holding the tool and the helper;
# it fails through fail() and is counted by end_case.
begin_case() {
  case_name=$1 ok=1
  case_dir=$work/$passed-$failed-$RANDOM
  mkdir -p "$case_dir" && cd "$case_dir" || exit 1
  cp "$exe" snstamp.exe
  cp "$helper" helper.exe
}
end_case() {
  if [ $ok = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
# run.bat: the batch lines given, then the status into status.txt.
write_batch() {
  { printf '@echo off\r\n'; printf '%s\r\n' "$@"; printf 'echo %%ERRORLEVEL%% > status.txt\r\n'; } > run.bat
}

# One case, one row:
#   row NAME COMMAND_LINE SETUP EXPECTED_SCREEN EXPECTED_STATUS FILES [ROWS] [REDIRECT]
# COMMAND_LINE is a line of the batch file that runs the case (" > out.txt"
# is added unless REDIRECT says otherwise); SETUP and FILES are shell run in
# the case's directory before and after (words from the list below, or
# empty); the console is ROWS high (30) and 100 wide.
row() {
  begin_case "$1"
  local line=$2 setup=$3 screen=$4 status=$5 files=$6 rows=${7:-30} redirect=${8-" > out.txt"}
  cp "$src/examples/image01.hex" image01.hex
  eval "$setup"
  write_batch "$line$redirect"
  run_console "$case_dir" "$rows"
  [ "$(cat screen)" = "$screen" ] || fail "screen was <$(cat screen)>, expected <$screen>"
  [ "$(tr -d ' \r\n' < status.txt 2>/dev/null)" = "$status" ] || fail "status $(cat status.txt 2>/dev/null)"
  [ ! -s out.txt ] || fail "standard output not empty: $(cat out.txt)"
  eval "$files"
  end_case
}

usage='Serstamp. Wrong number of parameters.
Usage:   snstamp <filename> <serial number>
Example: snstamp image01.hex 001.234.567'
success='Serstamp. File snstamp.hex succesfully created'
cannot_create="Serstamp. Can't create file snstamp.hex"
not_found="Serstamp. Can't find file"
not_a_number() { echo "Serstamp. Inadequate parameter. $1 doesn't seem to be a number"; }
# Checks on the files, as FILES words.
stamped() { cmp -s snstamp.hex "$src/tests/e2e/image01.stamped.hex" || fail "snstamp.hex differs"; }
no_output() { [ ! -e snstamp.hex ] || fail "snstamp.hex was created"; }
previous() { [ "$(cat snstamp.hex)" = previous ] || fail "snstamp.hex was changed"; }
whole_copy() {  # of in.hex, its first record stamped
  cmp -s <(tail -c +44 snstamp.hex) <(tail -c +44 in.hex) || fail "snstamp.hex is not the whole copy"
}
no_temporary() { ! ls | grep -q '[.]tmp$' || fail "a temporary was left: $(ls)"; }
# A command line handed over wide, as CreateProcessW does (UTF-8 in cmd.txt).
wide() { printf '%s' "$1" > cmd.txt; }
forty=1234567890123456789012345678901234567890

row "no arguments" 'snstamp.exe' '' "$usage" 0 no_output
row "three arguments" 'snstamp.exe image01.hex 001.234.567 x' '' "$usage" 0 no_output
row "missing input" 'snstamp.exe missing.hex 001.234.567' '' "$not_found" 0 no_output
row "empty quotes as the file name" 'snstamp.exe "" 001.234.567' '' "$not_found" 0 no_output
row "a device is no input" 'snstamp.exe NUL 001.234.567' '' "$not_found" 0 no_output
row "not a number" 'snstamp.exe image01.hex 12.345.67x' '' "$(not_a_number 12.345.67x)" 0 no_output
row "empty serial number" "snstamp.exe image01.hex ''" '' "$(not_a_number '')" 0 no_output
row "wrong length" 'snstamp.exe image01.hex 12.345.678' '' "Serstamp. Second parameter length must be 9" 0 no_output
row "success" 'snstamp.exe image01.hex 001.234.567' '' "$success" 0 stamped
row "success with standard output on the console" 'snstamp.exe image01.hex 001.234.567' '' \
  "$success" 0 stamped 30 ""
row "tabs between arguments" "$(printf 'snstamp.exe\timage01.hex\t001.234.567')" '' "$success" 0 stamped
row "name with a blank in double quotes" 'snstamp.exe "my image.hex" 001.234.567' \
  'cp image01.hex "my image.hex"' "$success" 0 stamped
row "name with a blank in single quotes" "snstamp.exe 'my image.hex' 001.234.567" \
  'cp image01.hex "my image.hex"' "$success" 0 stamped
row "input is the output" 'snstamp.exe snstamp.hex 001.234.567' 'cp image01.hex snstamp.hex' \
  "$cannot_create" 0 'cmp -s snstamp.hex image01.hex || fail "the input was changed"'
row "existing output replaced" 'snstamp.exe image01.hex 001.234.567' 'echo previous > snstamp.hex' \
  "$success" 0 'stamped; no_temporary'
row "hidden output refused" 'attrib +h snstamp.hex & snstamp.exe image01.hex 001.234.567' \
  'echo previous > snstamp.hex' "$cannot_create" 0 'previous; no_temporary'
row "first line that cannot be stamped" 'snstamp.exe short.hex 001.234.567' \
  "printf ':10000000\r\n' > short.hex; echo previous > snstamp.hex" "$(not_a_number 001.234.567)" 0 previous
# Four lines on a console four rows high: the line end after the last one
# moves the buffer up a row, so the first line scrolls away.
row "console scrolls below its last row" 'snstamp.exe missing.hex 1 & snstamp.exe' '' "$usage" 0 no_output 4
row "scrolling keeps the start-up colours" \
  'color 1E& snstamp.exe missing.hex 1 & snstamp.exe & helper.exe attributes > attrs.txt' '' \
  "$usage" 0 '[ -z "$(tr -d "1E\r\n" < attrs.txt)" ] || fail "cells not in 1E: $(sort -u attrs.txt | head -3)"' \
  4 ""
row "message starting mid-line" '<nul set /p =abc& snstamp.exe missing.hex 1' '' \
  "abc$not_found" 0 no_output
ninety_nine=$(printf 'x%.0s' $(seq 99))
row "message starting at the bottom-right corner" \
  "echo a& echo b& echo c& <nul set /p =$ninety_nine& snstamp.exe missing.hex 1" '' \
  "c
${ninety_nine}S
erstamp. Can't find file" 0 no_output 4
row "line exactly the console's width" "snstamp.exe image01.hex $forty" '' \
  "$(not_a_number $forty)" 0 no_output
row "a best-fit look-alike is not the file" 'helper.exe launch cmd.txt' \
  'cp image01.hex Omega.hex; wide "snstamp.exe Ωmega.hex 001.234.567"' "$not_found" 0 no_output
row "a fullwidth quote is no quote" 'helper.exe launch cmd.txt' \
  'wide "snstamp.exe ＂image01.hex 001.234.567＂"' "$not_found" 0 no_output
row "serial with a character outside the ANSI code page is no number" 'helper.exe launch cmd.txt' \
  'wide "snstamp.exe image01.hex 001.234.56Ω"' "$(not_a_number '001.234.56Ω')" 0 no_output
row "echo shows the characters typed" 'helper.exe launch cmd.txt' \
  'wide "snstamp.exe image01.hex café"' "$(not_a_number café)" 0 no_output
row "no console at all" 'helper.exe launch detached cmd.txt' \
  'wide "snstamp.exe image01.hex 001.234.567"' '' 1 \
  'no_output; [ "$(cat err.txt)" = "$(printf "No way to get the console handle\r")" ] || fail "stderr <$(cat err.txt)>"'

# ---- The echo's control bytes; the program's manifest and resources. ----
# Control bytes of an argument in caret notation: none of them moves the
# cursor or draws on the console.
cr=$'\r' lf=$'\n' esc=$'\e'
row "CR, LF and ESC in a quoted serial number are shown in caret notation" \
  'helper.exe launch cmd.txt' 'wide "snstamp.exe image01.hex \"12${cr}34${lf}56${esc}[2K7\""' \
  "$(not_a_number '12^M34^J56^[[2K7')" 0 no_output
# The manifest's UTF-8 code page: every name converts exactly.
row "name outside the ANSI code page is found" 'helper.exe launch cmd.txt' \
  'cp image01.hex Ωmega.hex; wide "snstamp.exe Ωmega.hex 001.234.567"' "$success" 0 stamped
begin_case "version resource and manifest read back from the .exe"
version=$(sed -n 's/^project(snstamp VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
"$wine" helper.exe version snstamp.exe > version.txt
[ "$(tr -d '\r' < version.txt)" = "FileVersion $version.0
ProductVersion $version.0
FileDescription: Writes a serial number into the first record of an Intel HEX image
FileVersion: $version
LegalCopyright: Copyright (c) The snstamp developers
ProductName: snstamp
ProductVersion: $version" ] || fail "version resource <$(cat version.txt)>"
"$wine" helper.exe manifest snstamp.exe > manifest.txt
for setting in '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' \
  '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
  '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>'; do
  grep -qF "$setting" manifest.txt || fail "the manifest lacks $setting"
done
end_case
# ---- End of the echo, manifest and resource cases. ----

# A large copy ended from outside: by Ctrl+C, by taskkill /F, by closing
# the console, while the new content is staged in the temporary (the
# directory then holds what it held before) or while the old file is
# rewritten in place (Ctrl+C waits for the whole new content; taskkill and
# closing may leave the new content up to where they came, no temporary).
big_image=$work/big.hex
python3 - "$src/examples/image01.hex" "$big_image" <<'PY'
import sys
record = open(sys.argv[1], 'rb').read().split(b'\r\n')[0]
line = b':10001000A54DCA182530BB1D6D132CDED6237B2EB3\r\n'
with open(sys.argv[2], 'wb') as out:
    out.write(record + b'\r\n' + line * (120_000_000 // len(line)))
PY
big_stamped=$work/big.stamped.hex
{ head -c 45 "$src/tests/e2e/image01.stamped.hex"; tail -c +46 "$big_image"; } > "$big_stamped"
killed() {
  local how=$1 phase=$2
  begin_case "killed by $how while $phase"
  ln "$big_image" big.hex 2>/dev/null || cp "$big_image" big.hex
  echo previous > snstamp.hex
  local before
  before=$(ls)
  write_batch 'snstamp.exe big.hex 001.234.567' 
  tmux -u new-session -d -s "$session" -x 100 -y 30 "cd '$case_dir' && '$wine' cmd /c run.bat; touch done; sleep 600"
  # Until a tenth of the copy is written (a hang guard only).
  local watched='snstamp.hex.*.0.tmp'
  [ "$phase" = staging ] || watched=snstamp.hex
  for _ in $(seq 3000); do
    [ "$(stat -c %s $watched 2>/dev/null || echo 0)" -gt 12000000 ] && break
    sleep 0.02
  done
  [ "$(stat -c %s $watched 2>/dev/null || echo 0)" -gt 12000000 ] || fail "the copy was not seen under way"
  case $how in
    ctrl-c) tmux send-keys -t "$session" C-c ;;
    taskkill) "$wine" taskkill /F /IM snstamp.exe >/dev/null 2>&1 ;;
    closing) tmux kill-session -t "$session" ;;
  esac
  for _ in $(seq 300); do pgrep -f 'snstamp[.]exe big' >/dev/null || break; sleep 0.1; done
  tmux kill-session -t "$session" 2>/dev/null
  rm -f run.bat done status.txt
  # Wine deletes a killed process's temporaries a moment after it ends.
  for _ in $(seq 100); do [ "$(ls)" = "$before" ] && break; sleep 0.1; done
  [ "$(ls)" = "$before" ] || fail "the directory holds <$(ls | tr '\n' ' ')>"
  if [ "$phase" = staging ]; then
    previous
  elif [ "$how" = ctrl-c ]; then
    cmp -s snstamp.hex "$big_stamped" || fail "snstamp.hex is not the whole new content"
  else
    cmp -s -n "$(stat -c %s snstamp.hex)" snstamp.hex "$big_stamped" ||
      fail "snstamp.hex is not the new content up to the kill"
  fi
  end_case
}
for how in ctrl-c taskkill closing; do
  killed $how staging
  killed $how rewriting
done

# --- The old snstamp.hex keeps who may reach it -----------------------------
# Under Wine the old file is always rewritten in place, so its Unix mode and
# owner stay as they were, read here from Linux after the run; a program
# holding it is waited for; the input seen through a mirror of the directory
# is still the input; a link named snstamp.hex is followed.
mode_is() { [ "$(stat -c %a "${2:-snstamp.hex}")" = "$1" ] || fail "mode $(stat -c %a "${2:-snstamp.hex}"), expected $1"; }
# 0664 and a new file's 0644 give the same DACL: only the rewrite keeps it.
for mode in 600 640 644 664; do
  row "mode $mode kept" 'snstamp.exe image01.hex 001.234.567' \
    "echo previous > snstamp.hex; chmod $mode snstamp.hex" "$success" 0 "stamped; mode_is $mode; no_temporary"
  row "mode $mode and owner kept in a sticky world-writable directory" \
    'snstamp.exe image01.hex 001.234.567' \
    "chmod 1777 .; echo previous > snstamp.hex; chown nobody snstamp.hex; chmod $mode snstamp.hex" \
    "$success" 0 "stamped; mode_is $mode; no_temporary; [ \"\$(stat -c %U snstamp.hex)\" = nobody ] || fail owner"
done
row "a new snstamp.hex as an ordinary create makes it" 'snstamp.exe image01.hex 001.234.567' \
  'setfacl -d -m u:nobody:rw- .; touch made.hex' "$success" 0 \
  'stamped; [ "$(getfacl -cp snstamp.hex)" = "$(getfacl -cp made.hex)" ] || fail "ACL <$(getfacl -cp snstamp.hex)>"'
row "a program holding snstamp.hex for a second is waited for" \
  'start /b helper.exe hold snstamp.hex 1000 held.txt & helper.exe wait held.txt & snstamp.exe image01.hex 001.234.567' \
  'echo previous > snstamp.hex' "$success" 0 'stamped; no_temporary'
mirror=$work/mirror
mkdir -p "$mirror"
row "the input seen through a mirror of the directory is refused" \
  "snstamp.exe Z:${mirror//\//\\}\\snstamp.hex 001.234.567" \
  'cp image01.hex snstamp.hex; bindfs . "$mirror" || fail "no bindfs mount"' "$cannot_create" 0 \
  'fusermount -u "$mirror"; cmp -s snstamp.hex image01.hex || fail "the input was changed"; no_temporary'
row "a link named snstamp.hex: its file rewritten, the link kept" 'snstamp.exe image01.hex 001.234.567' \
  'echo previous > kept.hex; chmod 640 kept.hex; ln -s kept.hex snstamp.hex' "$success" 0 \
  '[ -L snstamp.hex ] || fail "the link was replaced"; stamped; mode_is 640 kept.hex; no_temporary'
row "a link to the input is refused" 'snstamp.exe image01.hex 001.234.567' \
  'cp image01.hex original.hex; ln -s image01.hex snstamp.hex' "$cannot_create" 0 \
  '[ -L snstamp.hex ] || fail "the link was replaced"; cmp -s image01.hex original.hex || fail "the input was changed"'
# A reader waits in its opening of the FIFO: an opening for writing would
# wake it. Opened for reading and writing, which never waits, it is let go.
row "a link to a FIFO is refused, its reader left waiting" 'snstamp.exe image01.hex 001.234.567' \
  'mkfifo fifo; ln -s fifo snstamp.hex; (cat fifo; echo woken) > reader.txt &' "$cannot_create" 0 \
  '[ ! -s reader.txt ] || fail "the reader was woken"; : <> fifo; wait $!
   [ -L snstamp.hex ] && [ -p fifo ] || fail "the link or the FIFO changed"; no_temporary'
# Root may write any file under Wine; the tool refuses to, as Windows does.
row "a read-only snstamp.hex is refused" 'snstamp.exe image01.hex 001.234.567' \
  'echo previous > snstamp.hex; chmod 444 snstamp.hex' "$cannot_create" 0 'previous; mode_is 444'

# A program holds snstamp.hex and the tool, waiting for it, is killed: the
# old file and nothing else stays.
begin_case "killed while waiting for a program holding snstamp.hex"
cp "$src/examples/image01.hex" .
echo previous > snstamp.hex
"$wine" helper.exe hold snstamp.hex 60000 held.txt &
holder=$!
for _ in $(seq 600); do [ -f held.txt ] && break; sleep 0.1; done
write_batch 'snstamp.exe image01.hex 001.234.567 > out.txt'
tmux -u new-session -d -s "$session" -x 100 -y 30 "cd '$case_dir' && '$wine' cmd /c run.bat; touch done; sleep 600"
seen=0
for _ in $(seq 300); do pgrep -f 'snstamp[.]exe image01' >/dev/null && { seen=1; break; }; sleep 0.01; done
[ $seen = 1 ] || fail "the tool was not seen running"
"$wine" taskkill /F /IM snstamp.exe >/dev/null 2>&1
for _ in $(seq 300); do pgrep -f 'snstamp[.]exe image01' >/dev/null || break; sleep 0.1; done
tmux capture-pane -p -t "$session" > screen
tmux kill-session -t "$session" 2>/dev/null
"$wine" taskkill /F /IM helper.exe >/dev/null 2>&1
wait $holder
! grep -q Serstamp screen || fail "the tool did not wait: <$(grep Serstamp screen)>"
previous
no_temporary
end_case

# The old file rewritten in place on a disk too small for its growth: the
# write fails part-way, the old content is written back, and the run says
# "Can't create".
begin_case "a disk full during the rewrite in place puts the old content back"
head -c $((45 * 13600)) "$big_image" > in.hex
mkdir small
if mount -t tmpfs -o size=1m tmpfs small; then
  head -c 102400 /dev/urandom > small/snstamp.hex
  cp small/snstamp.hex old.hex
  write_batch 'cd small' '..\snstamp.exe ..\in.hex 001.234.567 > ..\out.txt'
  run_console "$case_dir" 30
  [ "$(cat screen)" = "$cannot_create" ] || fail "screen was <$(cat screen)>"
  cmp -s small/snstamp.hex old.hex || fail "the old content is not back"
  (cd small && no_temporary)
  umount small
else
  fail "no tmpfs mount"
fi
end_case
# --- end of the old snstamp.hex's rows ----------------------------------------

# The console made smaller during a long copy, with the cursor below its new
# last row: the lines still land inside it, and the run succeeds.
begin_case "console made smaller during the copy"
head -c $((45 * 1000000)) "$big_image" > in.hex  # whole lines of 45 bytes
write_batch 'for /L %%i in (1,1,25) do echo line %%i' 'start /b helper.exe shrink 300 10' \
  'snstamp.exe in.hex 001.234.567 > out.txt'
run_console "$case_dir" 30
[ "$(tr -d ' \r\n' < status.txt 2>/dev/null)" = 0 ] || fail "status $(cat status.txt 2>/dev/null)"
[ ! -s out.txt ] || fail "standard output not empty: $(head -3 out.txt)"
grep -qx "$success" screen || fail "no success line on <$(cat screen)>"
whole_copy
end_case

# Programs that open new files (scanners, indexers) while the output is
# replaced: the temporary is never theirs to open, the old file is waited
# for; the run ends with the success line or the cannot-create line, never a
# temporary left or a partial snstamp.hex.
scanned() {
  begin_case "scanner opening $1"
  head -c $((45 * 400000)) "$big_image" > in.hex  # whole lines of 45 bytes
  echo previous > snstamp.hex
  "$wine" helper.exe scan "$1" 8000 > scanned.txt 2>/dev/null &
  local scanner=$!
  write_batch 'snstamp.exe in.hex 001.234.567 > out.txt'
  run_console "$case_dir" 30
  wait $scanner
  case "$(cat screen)" in
    "$success") whole_copy ;;
    "$cannot_create") previous ;;
    *) fail "screen was <$(cat screen)>" ;;
  esac
  no_temporary
  [ "$1" != "snstamp.hex.*.tmp" ] || [ "$(tr -d '\r\n' < scanned.txt)" = 0 ] ||
    fail "the scanner opened the temporary $(cat scanned.txt) times"
  end_case
}
scanned 'snstamp.hex.*.tmp'
scanned 'snstamp.hex'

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
  end_case
done

echo "wine: $passed passed, $failed failed"
[ "$failed" = 0 ]
