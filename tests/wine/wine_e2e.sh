#!/usr/bin/env bash
# The Windows build run as a user runs it: in a console (Wine's, drawn in a
# tmux pane), its standard output redirected to a file that must stay empty,
# the command line handed over exactly through a batch file (or wide, through
# CreateProcessW in helper.c). Each case is one function, run by `check` in a
# directory of its own. Then large copies ended from outside and watched by
# scanners, and the same images through the Windows and the Linux build,
# byte for byte.
#
#
# As an ordinary user the cases that need root or FUSE are skipped, each
# with its reason; as root a case that would skip fails. Everything it makes,
# the Wine prefix included, is in a scratch directory under /tmp, removed at
# the end (KEEP=1 keeps it).
#
# usage: wine_e2e.sh SNSTAMP_EXE LINUX_SNSTAMP SOURCE_DIR
set -u
exe=$(realpath "$1") linux=$(realpath "$2") src=$(realpath "$3")
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
work=$(mktemp -d /tmp/snstamp-wine-XXXXXX)
session=snstamp-wine-$$  # a tmux session of this run alone
# Wine takes its Windows locale and the console's character set from the
# locale: the cases expect C.UTF-8's, whatever the user's. No menu entries
# or file associations for the user's desktop; the sockets of the Wine
# server and of tmux in the scratch directory: a tmux server of this run
# alone, even inside a tmux session, so that each console's command has
# this run's environment and Wine server (a program under another server
# sees none of this one's sharing modes).
export LC_ALL=C.UTF-8 WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
export TMPDIR=$work TMUX_TMPDIR=$work
unset TMUX
trap '"$wineserver" -k >/dev/null 2>&1; tmux kill-session -t "$session" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w  # the new prefix is complete only once its set-up processes end
"$wineserver" -p  # one server for all cases, so that each start is quick

helper=$work/helper.exe
x86_64-w64-mingw32-gcc-posix -O2 -static -o "$helper" "$src/tests/wine/helper.c" -lversion || exit 1

# ---- The runner ---------------------------------------------------------------
unset SNSTAMP_SCRIPT  # the default path unless a case sets it
passed=0 failed=0 skipped=()
fail() { echo "FAIL: $case_name: $*"; ok=0; }
# needs_root REASON, needs_fuse: what a case needs that an ordinary user
# may lack, as its first line (`needs_root "gives a file to nobody" ||
# return`). Without it the case is skipped with its reason; in a run as
# root, which has every set-up, it fails.
skip_reason=
lacks() {
  if [ "$(id -u)" = 0 ]; then fail "missing from a run as root: $1"; else skip_reason=$1; fi
  return 1
}
needs_root() { [ "$(id -u)" = 0 ] || lacks "needs root: $1"; }
needs_fuse() { { [ -r /dev/fuse ] && [ -w /dev/fuse ]; } || lacks "needs FUSE: /dev/fuse is not open to this user"; }

# check NAME FUNCTION [ARGUMENT...]: runs one case in a directory of its own
# holding the tool, the helper and the example image; the case fails through
# fail() and is counted here.
check() {
  case_name=$1 ok=1
  local dir=$work/$passed-$failed-$RANDOM
  mkdir -p "$dir" && cd "$dir" || exit 1
  cp "$exe" snstamp.exe
  cp "$helper" helper.exe
  cp "$src/examples/image01.hex" image01.hex
  skip_reason=
  "${@:2}"
  if [ $ok = 0 ]; then
    failed=$((failed + 1))
  elif [ -n "$skip_reason" ]; then
    echo "SKIP: $case_name: $skip_reason"
    skipped+=("$case_name: $skip_reason")
  else
    passed=$((passed + 1))
  fi
}

# retry TRIES DELAY COMMAND...: runs COMMAND until it succeeds, at most TRIES
# times DELAY seconds apart; its status is the last run's. A hang guard only.
retry() {
  local tries=$1 delay=$2
  shift 2
  for _ in $(seq "$tries"); do "$@" && return 0; sleep "$delay"; done
  "$@"
}

# run.bat: the batch lines given, then the status into status.txt.
write_batch() {
  { printf '@echo off\r\n'; printf '%s\r\n' "$@"; printf 'echo %%ERRORLEVEL%% > status.txt\r\n'; } > run.bat
}

# run_console ROWS [DURING...]: runs run.bat of the current directory in a
# console ROWS high and 100 wide, and leaves its screen in "screen". Without
# DURING it waits for the batch file to end; with it, it runs the command
# DURING instead, which acts on the running batch (ends the tool, closes the
# console) and returns once the state it waits for is reached.
run_console() {
  local rows=$1 previous=
  tmux -u new-session -d -s "$session" -x 100 -y "$rows" \
    "cd '$PWD' && '$wine' cmd /c run.bat; touch done; sleep 600"
  if [ $# -gt 1 ]; then "${@:2}"; else retry 600 0.1 test -f "done"; fi
  # The console is drawn asynchronously: wait for the screen to settle.
  for _ in $(seq 50); do
    tmux capture-pane -p -t "$session" > screen 2>/dev/null
    [ "$(cat screen)" = "$previous" ] && break
    previous=$(cat screen)
    sleep 0.2
  done
  tmux kill-session -t "$session" 2>/dev/null
  sed -i -e 's/[[:space:]]*$//' -e :a -e '/^\n*$/{$d;N;ba' -e '}' screen
}

# run_tool LINE [ROWS]: LINE, its standard output into out.txt, as the batch
# file run in a console ROWS (30) high.
run_tool() {
  write_batch "$1 > out.txt"
  run_console "${2:-30}"
}

# ---- What a case expects --------------------------------------------------------
usage='Serstamp. Wrong number of parameters.
Usage:   snstamp <filename> <serial number>
Example: snstamp image01.hex 001.234.567'
success='Serstamp. File snstamp.hex succesfully created'
cannot_create="Serstamp. Can't create file snstamp.hex"
not_found="Serstamp. Can't find file"
not_a_number() { echo "Serstamp. Inadequate parameter. $1 doesn't seem to be a number"; }

screen_is() { [ "$(cat screen)" = "$1" ] || fail "screen was <$(cat screen)>, expected <$1>"; }
status_is() { [ "$(tr -d ' \r\n' < status.txt 2>/dev/null)" = "$1" ] || fail "status $(cat status.txt 2>/dev/null)"; }
stdout_empty() { [ ! -s out.txt ] || fail "standard output not empty: $(head -3 out.txt)"; }
# shows SCREEN [STATUS]: the screen, the status (0) and nothing on standard output.
shows() { screen_is "$1"; status_is "${2:-0}"; stdout_empty; }

stamped() { cmp -s snstamp.hex "$src/tests/e2e/image01.stamped.hex" || fail "snstamp.hex differs"; }
no_output() { [ ! -e snstamp.hex ] || fail "snstamp.hex was created"; }
previous() { [ "$(cat snstamp.hex)" = previous ] || fail "snstamp.hex was changed"; }
input_kept() { cmp -s "$1" "$2" || fail "the input was changed"; }
whole_copy() {  # of in.hex, its first record stamped
  cmp -s <(tail -c +44 snstamp.hex) <(tail -c +44 in.hex) || fail "snstamp.hex is not the whole copy"
}
no_temporary() { ! ls | grep -q '[.]tmp$' || fail "a temporary was left: $(ls)"; }
mode_is() { [ "$(stat -c %a "${2:-snstamp.hex}")" = "$1" ] || fail "mode $(stat -c %a "${2:-snstamp.hex}"), expected $1"; }
link_kept() { [ -L snstamp.hex ] || fail "the link was replaced"; }

# ---- Command lines and the console --------------------------------------------
# The two commonest shapes: a run that stamps, and one refused with SCREEN.
stamps() { run_tool "$1"; shows "$success"; stamped; }
refuses() { run_tool "$1" "${3:-30}"; shows "$2"; no_output; }
# A command line handed over wide, as CreateProcessW does (UTF-8 in cmd.txt).
wide() { printf '%s' "$1" > cmd.txt; }
launch='helper.exe launch cmd.txt'
refuses_wide() { wide "$1"; refuses "$launch" "$2"; }

check "no arguments" refuses 'snstamp.exe' "$usage"
check "three arguments" refuses 'snstamp.exe image01.hex 001.234.567 x' "$usage"
check "missing input" refuses 'snstamp.exe missing.hex 001.234.567' "$not_found"
check "empty quotes as the file name" refuses 'snstamp.exe "" 001.234.567' "$not_found"
check "a device is no input" refuses 'snstamp.exe NUL 001.234.567' "$not_found"
# The system's own rule decides which names are devices: COM0 and LPT0 are
# files everywhere; Wine, as Windows 10, takes aux.hex and COM7.hex for
# devices, whatever is on the disk under those names.
named_like_a_device() { cp image01.hex "$1"; stamps "snstamp.exe $1 001.234.567"; }
check "COM0.hex is a file" named_like_a_device COM0.hex
check "LPT0.hex is a file" named_like_a_device lpt0.hex
device_over_a_file() {
  cp image01.hex "$1"
  refuses "snstamp.exe $1 001.234.567" "$not_found"
  input_kept "$1" image01.hex
}
check "aux.hex is a device under Wine" device_over_a_file aux.hex
check "COM7.hex is a device under Wine" device_over_a_file COM7.hex
check "not a number" refuses 'snstamp.exe image01.hex 12.345.67x' "$(not_a_number 12.345.67x)"
check "empty serial number" refuses "snstamp.exe image01.hex ''" "$(not_a_number '')"
check "wrong length" refuses 'snstamp.exe image01.hex 12.345.678' "Serstamp. Second parameter length must be 9"
check "success" stamps 'snstamp.exe image01.hex 001.234.567'
stdout_on_console() {
  write_batch 'snstamp.exe image01.hex 001.234.567'
  run_console 30
  shows "$success"
  stamped
}
check "success with standard output on the console" stdout_on_console
check "tabs between arguments" stamps "$(printf 'snstamp.exe\timage01.hex\t001.234.567')"
stamps_blank_name() { cp image01.hex "my image.hex"; stamps "$1"; }
check "name with a blank in double quotes" stamps_blank_name 'snstamp.exe "my image.hex" 001.234.567'
check "name with a blank in single quotes" stamps_blank_name "snstamp.exe 'my image.hex' 001.234.567"
input_is_output() {
  cp image01.hex snstamp.hex
  run_tool 'snstamp.exe snstamp.hex 001.234.567'
  shows "$cannot_create"
  input_kept snstamp.hex image01.hex
}
check "input is the output" input_is_output
output_replaced() { echo previous > snstamp.hex; stamps 'snstamp.exe image01.hex 001.234.567'; no_temporary; }
check "existing output replaced" output_replaced
hidden_output() {
  echo previous > snstamp.hex
  run_tool 'attrib +h snstamp.hex & snstamp.exe image01.hex 001.234.567'
  shows "$cannot_create"
  previous
  no_temporary
}
check "hidden output refused" hidden_output
short_first_line() {
  printf ':10000000\r\n' > short.hex
  echo previous > snstamp.hex
  run_tool 'snstamp.exe short.hex 001.234.567'
  shows "$(not_a_number 001.234.567)"
  previous
}
check "first line that cannot be stamped" short_first_line
# Four lines on a console four rows high: the line end after the last one
# moves the buffer up a row, so the first line scrolls away.
check "console scrolls below its last row" refuses 'snstamp.exe missing.hex 1 & snstamp.exe' "$usage" 4
scrolling_colours() {
  write_batch 'color 1E& snstamp.exe missing.hex 1 & snstamp.exe & helper.exe attributes > attrs.txt'
  run_console 4
  shows "$usage"
  [ -s attrs.txt ] && [ -z "$(tr -d "1E\r\n" < attrs.txt)" ] ||
    fail "cells not in 1E: $(sort -u attrs.txt | head -3)"
}
check "scrolling keeps the start-up colours" scrolling_colours
check "message starting mid-line" refuses '<nul set /p =abc& snstamp.exe missing.hex 1' "abc$not_found"
ninety_nine=$(printf 'x%.0s' $(seq 99))
check "message starting at the bottom-right corner" refuses \
  "echo a& echo b& echo c& <nul set /p =$ninety_nine& snstamp.exe missing.hex 1" "c
${ninety_nine}S
erstamp. Can't find file" 4
forty=1234567890123456789012345678901234567890
check "line exactly the console's width" refuses "snstamp.exe image01.hex $forty" "$(not_a_number $forty)"
best_fit() { cp image01.hex Omega.hex; refuses_wide "snstamp.exe Ωmega.hex 001.234.567" "$not_found"; }
check "a best-fit look-alike is not the file" best_fit
check "a fullwidth quote is no quote" refuses_wide "snstamp.exe ＂image01.hex 001.234.567＂" "$not_found"
check "serial with a character outside the ANSI code page is no number" refuses_wide \
  "snstamp.exe image01.hex 001.234.56Ω" "$(not_a_number '001.234.56Ω')"
check "echo shows the characters typed" refuses_wide "snstamp.exe image01.hex café" "$(not_a_number café)"
no_console() {
  wide "snstamp.exe image01.hex 001.234.567"
  run_tool 'helper.exe launch detached cmd.txt'
  shows '' 1
  no_output
  [ "$(cat err.txt)" = "$(printf "No way to get the console handle\r")" ] || fail "stderr <$(cat err.txt)>"
}
check "no console at all" no_console

# ---- The echo's control bytes; the program's manifest and resources. ----
# Control bytes of an argument in caret notation: none of them moves the
# cursor or draws on the console.
cr=$'\r' lf=$'\n' esc=$'\e'
check "CR, LF and ESC in a quoted serial number are shown in caret notation" refuses_wide \
  "snstamp.exe image01.hex \"12${cr}34${lf}56${esc}[2K7\"" "$(not_a_number '12^M34^J56^[[2K7')"
# Format characters by their bytes: U+202E would turn the rest of the line
# right to left, U+200B take a blank cell.
check "format characters in a serial number are shown by their bytes" refuses_wide \
  "snstamp.exe image01.hex 12$(printf '\xe2\x80\xae')34$(printf '\xe2\x80\x8b')56" \
  "$(not_a_number '12\xE2\x80\xAE34\xE2\x80\x8B56')"
# The manifest's UTF-8 code page: every name converts exactly.
name_outside_code_page() {
  cp image01.hex Ωmega.hex
  wide "snstamp.exe Ωmega.hex 001.234.567"
  stamps "$launch"
}
check "name outside the ANSI code page is found" name_outside_code_page
resources() {
  local version setting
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
}
check "version resource and manifest read back from the .exe" resources
# Each character in the cells the console gives it: a wide one in two, one
# that does not fit in the last column on the next row, a combining mark
# composed with its base; a TAB in blanks up to the next tab stop.
check "wide characters take two cells" refuses_wide "snstamp.exe image01.hex 001.日本語" \
  "$(not_a_number '001.日本語')"
check "wide characters amid narrow ones" refuses_wide "snstamp.exe image01.hex ab日c.4語" \
  "$(not_a_number 'ab日c.4語')"
check "fullwidth digits and Hangul" refuses_wide "snstamp.exe image01.hex １２３.한국" \
  "$(not_a_number '１２３.한국')"
check "a combining mark composed with its base" refuses_wide \
  "snstamp.exe image01.hex $(printf 'e\xcc\x81x')" "$(not_a_number "$(printf '\xc3\xa9x')")"
check "a TAB up to the next tab stop" refuses_wide "snstamp.exe image01.hex \"a$(printf '\t')b\"" \
  "$(not_a_number 'a       b')"
check "emoji that East Asian Width makes wide take two cells" refuses_wide \
  "snstamp.exe image01.hex 12⌚☕z" "$(not_a_number '12⌚☕z')"
sixty_seven=$(printf 'x%.0s' $(seq 67))
check "a wide character past the last column starts the next row" refuses_wide \
  "snstamp.exe image01.hex ${sixty_seven}日" "Serstamp. Inadequate parameter. $sixty_seven
日 doesn't seem to be a number"
# The cells read back hold the UTF-16 typed, none replaced by its normal
# form or taken apart: the ohm and angstrom signs and a compatibility
# ideograph (wide: two cells) stay themselves, U+0958 and U+0344 take a
# cell each.
cells_as_typed() {
  local serial expected
  serial=$(printf '12\xe2\x84\xa6\xe2\x84\xab\xef\xa4\x9dx\xe0\xa5\x98\xcd\x84')
  wide "snstamp.exe image01.hex $serial"
  write_batch "$launch > out.txt" 'helper.exe cells 0 > cells.txt'
  run_console 30
  stdout_empty
  no_output
  expected=$(python3 -c 'print("".join("%04X " % ord(c) for c in "Serstamp. Inadequate parameter. 12"
    "\u2126\u212B\uF91D\uF91Dx\u0958\u0344 doesn\x27t seem to be a number"))')
  [ "$(tr -d '\r' < cells.txt)" = "$expected" ] || fail "cells <$(cat cells.txt)>, expected <$expected>"
}
check "the cells hold the characters typed, none normalized" cells_as_typed
# ---- End of the echo, manifest and resource cases. ----

# ---- Ended from outside ---------------------------------------------------------
# end_tool HOW PATTERN: ends the running tool (its command line matching
# PATTERN) by Ctrl+C, taskkill /F or closing its console, and waits until it
# is gone.
end_tool() {
  case $1 in
    ctrl-c) tmux send-keys -t "$session" C-c ;;
    taskkill) "$wine" taskkill /F /IM snstamp.exe >/dev/null 2>&1 ;;
    closing) tmux kill-session -t "$session" ;;
  esac
  retry 300 0.1 stopped "$2"
}
running() { pgrep -f "$1" >/dev/null; }
stopped() { ! running "$1"; }

# A large copy ended from outside: by Ctrl+C, by taskkill /F, by closing
# the console, while the new content is staged in the temporary (the
# directory then holds what it held before), while a large old file is
# copied aside (Ctrl+C waits for the whole new content; taskkill and
# closing leave the old file as it was and no copy but a whole one), or
# while the old file is rewritten in place (Ctrl+C waits for the whole new
# content; taskkill and closing may leave the unfinished mark in front of
# the new content up to where they came, with the copy of the old content
# beside it, and no temporary).
mark=$work/mark
printf ':00000001FF!\r\n:0000000AF5\r\n' > "$mark"
mark_size=$(stat -c %s "$mark")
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
larger_than() { [ "$(stat -c %s $1 2>/dev/null || echo 0)" -gt "$2" ]; }  # FILE unquoted: a pattern
# Until a tenth of the copy is in WATCHED (a hang guard only), then ends it.
end_copy_under_way() {
  local how=$1 watched=$2
  retry 3000 0.02 larger_than "$watched" 12000000 || fail "the copy was not seen under way"
  end_tool "$how" 'snstamp[.]exe big'
}
directory_is() { [ "$(ls | grep -v '^snstamp[.]hex[.].*[.]old$')" = "$1" ]; }
# snstamp.hex as a kill during the rewrite in place leaves it: the whole new
# content, with nothing beside it but, after a kill during the last flush,
# the stale copy of the old content; or the unfinished mark and the new content
# behind it up to the kill, and the old content in the copy.
killed_while_rewriting() {
  local size copies
  copies=$(ls | grep '^snstamp[.]hex[.].*[.]old$' || true)
  if cmp -s snstamp.hex "$big_stamped"; then
    # A kill during the last flush: a stale copy, whole, may stay.
    [ -z "$copies" ] || { [ "$(echo "$copies" | wc -l)" = 1 ] && [ "$(cat "$copies")" = previous ]; } ||
      fail "a copy that is not the old content stays beside the whole new content: <$copies>"
    [ -z "$copies" ] || rm -f "$copies"
    return
  fi
  # The mark from the first record's type on, written first.
  cmp -s -i 7 -n $((mark_size - 7)) snstamp.hex "$mark" ||
    fail "snstamp.hex is neither whole nor marked unfinished"
  size=$(stat -c %s snstamp.hex)
  cmp -s -i "$mark_size" -n $((size - mark_size)) snstamp.hex "$big_stamped" ||
    fail "snstamp.hex is not the new content up to the kill behind the mark"
  [ "$(echo "$copies" | wc -l)" = 1 ] && [ "$(cat "$copies")" = previous ] ||
    fail "no copy holds the old content: <$copies>"
  rm -f "$copies"
}
# A kill while the old content is copied aside leaves it as it was, and no
# copy of it that is not whole; one that comes once the copy is done and
# the rewrite has begun, the whole new content or the mark beside a copy.
killed_while_copying() {
  local copy
  if ! cmp -s snstamp.hex "$big_image" && ! cmp -s snstamp.hex "$big_stamped"; then
    cmp -s -i 7 -n $((mark_size - 7)) snstamp.hex "$mark" ||
      fail "snstamp.hex is neither the old content, the new one, nor marked unfinished"
    ls | grep -q '^snstamp[.]hex[.].*[.]old$' || fail "no copy beside the marked snstamp.hex"
  fi
  for copy in $(ls | grep '^snstamp[.]hex[.].*[.]old$' || true); do
    cmp -s "$copy" "$big_image" || fail "$copy is not the whole old content"
    rm -f "$copy"
  done
}
killed() {
  local how=$1 phase=$2 before watched='snstamp.hex.*.0.tmp'
  case $phase in
    copying) watched='snstamp.hex.*.1.tmp' ;;  # the copy, named once it is whole
    rewriting) watched=snstamp.hex ;;
  esac
  ln "$big_image" big.hex 2>/dev/null || cp "$big_image" big.hex
  if [ "$phase" = copying ]; then
    cp "$big_image" snstamp.hex
  else
    echo previous > snstamp.hex
  fi
  before=$(ls)
  write_batch 'snstamp.exe big.hex 001.234.567'
  run_console 30 end_copy_under_way "$how" "$watched"
  rm -f run.bat "done" status.txt screen
  # Wine deletes a killed process's temporaries a moment after it ends.
  retry 100 0.1 directory_is "$before" || fail "the directory holds <$(ls | tr '\n' ' ')>"
  if [ "$phase" = staging ]; then
    previous
  elif [ "$how" = ctrl-c ]; then
    cmp -s snstamp.hex "$big_stamped" || fail "snstamp.hex is not the whole new content"
  elif [ "$phase" = copying ]; then
    killed_while_copying
  else
    killed_while_rewriting
  fi
}
for how in ctrl-c taskkill closing; do
  check "killed by $how while staging" killed $how staging
  check "killed by $how while copying the old content aside" killed $how copying
  check "killed by $how while rewriting" killed $how rewriting
done

# ---- The input: devices never opened, holders waited for ----------------------
# A pseudo-terminal stands for a serial port: COM7 and LPT3 in the prefix's
# dosdevices, and links named like files lead to it. inotify sees every
# opening of its node; the tool opens none, whatever the decoration of the
# name, and refuses each as the input, and as what snstamp.hex leads to.
devices_never_opened() {
  local terminal watcher pty_holder
  python3 -c 'import os, pty, sys, time
master, slave = pty.openpty()
print(os.ttyname(slave), flush=True)
os.close(slave)
time.sleep(600)' > pty.txt &
  pty_holder=$!
  retry 100 0.1 test -s pty.txt
  terminal=$(cat pty.txt)
  ln -sf "$terminal" "$WINEPREFIX/dosdevices/com7"
  ln -sf "$terminal" "$WINEPREFIX/dosdevices/lpt3"
  ln -s "$terminal" tty.hex
  mkdir sub
  inotifywait -m -e open "$terminal" > opened.txt 2> watching.txt &
  watcher=$!
  retry 100 0.1 grep -q 'Watches established' watching.txt
  local names=(COM7 com7.hex '"com7 .hex"' COM7. COM7: 'sub\COM7.hex' '\\.\COM7' LPT3 lpt3.txt
    tty.hex NUL CON CONIN$ CONOUT$.hex)
  local name lines=() expected=()
  for name in "${names[@]}"; do
    lines+=("snstamp.exe $name 001.234.567 > out.txt")
    expected+=("$not_found")
  done
  lines+=('snstamp.exe image01.hex 001.234.567 > out.txt')
  write_batch "${lines[@]}"
  ln -s "$terminal" snstamp.hex
  run_console 30
  kill "$watcher" "$pty_holder"
  rm -f "$WINEPREFIX/dosdevices/com7" "$WINEPREFIX/dosdevices/lpt3"
  expected+=("$cannot_create")
  shows "$(printf '%s\n' "${expected[@]}")"
  [ ! -s opened.txt ] || fail "the terminal was opened: $(head -3 opened.txt)"
  [ -L snstamp.hex ] || fail "the link snstamp.hex was replaced"
}
check "devices are never opened, as the input or as snstamp.hex" devices_never_opened
# A path of the object namespace is judged as every opening takes it, as it
# stands: one into a drive reaches the input, \??\NUL is no input.
object_namespace_input() { stamps "snstamp.exe \\??\\Z:${PWD//\//\\}\\image01.hex 001.234.567"; }
check "an input named by its path of the object namespace" object_namespace_input
check "a device named by its path of the object namespace is no input" refuses \
  'snstamp.exe \??\NUL 001.234.567' "$not_found"
# A program holds the input, sharing SHARE, for MS milliseconds, from just
# before the tool starts: a hold within three seconds is waited for, a
# longer one makes the input not found.
held_input() {
  write_batch "start /b helper.exe hold image01.hex $2 held.txt $1" 'helper.exe wait held.txt' \
    'snstamp.exe image01.hex 001.234.567 > out.txt'
  run_console 30
  retry 100 0.1 stopped 'helper[.]exe hold'
  shows "$3"
}
for share in - r w d rwd; do
  check "input held for a second sharing $share is waited for" held_input "$share" 1000 "$success"
done
check "input held for six seconds is not found" held_input rwd 6000 "$not_found"
# A scanner opening the input again and again (as one does right after a
# build wrote it), over a dozen runs: each run waits for a moment the
# scanner lets go and stamps, status 0, none with the report of a failure.
scanned_input() {
  local lines=("start /b helper.exe scan image01.hex 60000 > scanned.txt")
  for _ in $(seq 12); do
    lines+=('snstamp.exe image01.hex 001.234.567 >> out.txt' 'echo %ERRORLEVEL%>> statuses.txt')
  done
  write_batch "${lines[@]}"
  run_console 30
  "$wine" taskkill /F /IM helper.exe >/dev/null 2>&1
  retry 100 0.1 stopped 'helper[.]exe scan'
  stdout_empty
  [ "$(grep -c . screen)" = 12 ] || fail "not twelve lines: <$(cat screen)>"
  ! grep -vxF "$success" screen || fail "a run did not stamp: <$(grep -vxF "$success" screen)>"
  [ "$(tr -d '\r' < statuses.txt | sort -u)" = 0 ] || fail "statuses $(tr -d '\r\n' < statuses.txt)"
}
check "a scanner reopening the input over a dozen runs" scanned_input

# --- The old snstamp.hex keeps who may reach it -----------------------------
# Under Wine the old file is always rewritten in place, so its Unix mode and
# owner stay as they were, read here from Linux after the run; a program
# holding it is waited for; the input seen through a mirror of the directory
# is still the input; a link named snstamp.hex is followed.
mode_kept() {
  echo previous > snstamp.hex
  chmod "$1" snstamp.hex
  stamps 'snstamp.exe image01.hex 001.234.567'
  mode_is "$1"
  no_temporary
}
mode_and_owner_kept() {
  needs_root "gives snstamp.hex to nobody" || return
  chmod 1777 .
  echo previous > snstamp.hex
  chown nobody snstamp.hex
  chmod "$1" snstamp.hex
  stamps 'snstamp.exe image01.hex 001.234.567'
  mode_is "$1"
  no_temporary
  [ "$(stat -c %U snstamp.hex)" = nobody ] || fail owner
}
# 0664 and a new file's 0644 give the same DACL: only the rewrite keeps it.
for mode in 600 640 644 664; do
  check "mode $mode kept" mode_kept $mode
  check "mode $mode and owner kept in a sticky world-writable directory" mode_and_owner_kept $mode
done
new_output_acl() {
  setfacl -d -m u:nobody:rw- .
  touch made.hex
  stamps 'snstamp.exe image01.hex 001.234.567'
  [ "$(getfacl -cp snstamp.hex)" = "$(getfacl -cp made.hex)" ] || fail "ACL <$(getfacl -cp snstamp.hex)>"
}
check "a new snstamp.hex as an ordinary create makes it" new_output_acl
held_for_a_second() {
  echo previous > snstamp.hex
  stamps 'start /b helper.exe hold snstamp.hex 1000 held.txt & helper.exe wait held.txt & snstamp.exe image01.hex 001.234.567'
  no_temporary
}
check "a program holding snstamp.hex for a second is waited for" held_for_a_second
mirror=$work/mirror
mkdir -p "$mirror"
input_through_mirror() {
  needs_fuse || return
  cp image01.hex snstamp.hex
  # An ordinary user may not open a mount to others (fuse.conf's
  # user_allow_other); the tool runs as that user.
  local others=()
  [ "$(id -u)" = 0 ] || others=(--no-allow-other)
  bindfs "${others[@]}" . "$mirror" || fail "no bindfs mount"
  run_tool "snstamp.exe Z:${mirror//\//\\}\\snstamp.hex 001.234.567"
  shows "$cannot_create"
  fusermount -u "$mirror"
  input_kept snstamp.hex image01.hex
  no_temporary
}
check "the input seen through a mirror of the directory is refused" input_through_mirror
link_followed() {
  echo previous > kept.hex
  chmod 640 kept.hex
  ln -s kept.hex snstamp.hex
  stamps 'snstamp.exe image01.hex 001.234.567'
  link_kept
  mode_is 640 kept.hex
  no_temporary
}
check "a link named snstamp.hex: its file rewritten, the link kept" link_followed
link_to_input() {
  cp image01.hex original.hex
  ln -s image01.hex snstamp.hex
  run_tool 'snstamp.exe image01.hex 001.234.567'
  shows "$cannot_create"
  link_kept
  input_kept image01.hex original.hex
}
check "a link to the input is refused" link_to_input
# A reader waits in its opening of the FIFO: an opening for writing would
# wake it. Opened for reading and writing, which never waits, it is let go.
link_to_fifo() {
  mkfifo fifo
  ln -s fifo snstamp.hex
  (cat fifo; echo woken) > reader.txt &
  local reader=$!
  run_tool 'snstamp.exe image01.hex 001.234.567'
  shows "$cannot_create"
  [ ! -s reader.txt ] || fail "the reader was woken"
  : <> fifo
  wait $reader
  [ -L snstamp.hex ] && [ -p fifo ] || fail "the link or the FIFO changed"
  no_temporary
}
check "a link to a FIFO is refused, its reader left waiting" link_to_fifo
# Root may write any file under Wine; the tool refuses to, as Windows does.
read_only_output() {
  echo previous > snstamp.hex
  chmod 444 snstamp.hex
  run_tool 'snstamp.exe image01.hex 001.234.567'
  shows "$cannot_create"
  previous
  mode_is 444
}
check "a read-only snstamp.hex is refused" read_only_output

# A program holds snstamp.hex and the tool, waiting for it, is killed: the
# old file and nothing else stays.
end_waiting_tool() {
  retry 300 0.01 running 'snstamp[.]exe image01' || fail "the tool was not seen running"
  end_tool taskkill 'snstamp[.]exe image01'
}
killed_while_waiting() {
  echo previous > snstamp.hex
  "$wine" helper.exe hold snstamp.hex 60000 held.txt &
  local holder=$!
  retry 600 0.1 test -f held.txt
  write_batch 'snstamp.exe image01.hex 001.234.567 > out.txt'
  run_console 30 end_waiting_tool
  "$wine" taskkill /F /IM helper.exe >/dev/null 2>&1
  wait $holder
  ! grep -q Serstamp screen || fail "the tool did not wait: <$(grep Serstamp screen)>"
  previous
  no_temporary
}
check "killed while waiting for a program holding snstamp.hex" killed_while_waiting

# The old file rewritten in place on a disk too small for its growth: the
# write fails part-way, the old content is written back, and the run says
# "Can't create".
disk_full_rewrite() {
  needs_root "mounts a small tmpfs" || return
  head -c $((45 * 13600)) "$big_image" > in.hex
  mkdir small
  mount -t tmpfs -o size=1m tmpfs small || { fail "no tmpfs mount"; return; }
  head -c 102400 /dev/urandom > small/snstamp.hex
  cp small/snstamp.hex old.hex
  write_batch 'cd small' '..\snstamp.exe ..\in.hex 001.234.567 > ..\out.txt'
  run_console 30
  screen_is "$cannot_create"
  cmp -s small/snstamp.hex old.hex || fail "the old content is not back"
  cd small || return
  no_temporary
  cd .. || return
  umount small
}
check "a disk full during the rewrite in place puts the old content back" disk_full_rewrite
# Two tmpfs disks: Wine gives each the volume serial 0, and the first file
# of each the file index 2. The input on one and an old snstamp.hex of
# another size and time on the other are two files: the run stamps.
two_volumes_without_serial() {
  needs_root "mounts two tmpfs disks" || return
  mkdir first second
  mount -t tmpfs -o size=1m tmpfs first || { fail "no tmpfs mount"; return; }
  mount -t tmpfs -o size=1m tmpfs second || { fail "no second tmpfs mount"; umount first; return; }
  cp image01.hex first/in.hex
  touch -d '2001-01-01' first/in.hex
  printf 'previous\r\n' > second/snstamp.hex
  [ "$(stat -c %i first/in.hex)" = "$(stat -c %i second/snstamp.hex)" ] ||
    fail "the two files do not share an index: $(stat -c %i first/in.hex second/snstamp.hex)"
  write_batch 'cd second' "..\\snstamp.exe Z:${PWD//\//\\}\\first\\in.hex 001.234.567 > ..\\out.txt"
  run_console 30
  screen_is "$success"
  stdout_empty
  cd second || return
  status_is 0
  stamped
  no_temporary
  cd .. || return
  input_kept first/in.hex image01.hex
  umount first second
}
check "two volumes without a serial are told apart by size and time" two_volumes_without_serial
# --- end of the old snstamp.hex's rows ----------------------------------------

# The console made smaller during a long copy, with the cursor below its new
# last row: the lines still land inside it, and the run succeeds.
console_shrunk() {
  head -c $((45 * 1000000)) "$big_image" > in.hex  # whole lines of 45 bytes
  write_batch 'for /L %%i in (1,1,25) do echo line %%i' 'start /b helper.exe shrink 300 10' \
    'snstamp.exe in.hex 001.234.567 > out.txt'
  run_console 30
  status_is 0
  stdout_empty
  grep -qx "$success" screen || fail "no success line on <$(cat screen)>"
  whole_copy
}
check "console made smaller during the copy" console_shrunk

# Programs that open new files (scanners, indexers) while the output is
# replaced: the temporary is never theirs to open, the old file is waited
# for; the run ends with the success line or the cannot-create line, never a
# temporary left or a partial snstamp.hex.
scanned() {
  head -c $((45 * 400000)) "$big_image" > in.hex  # whole lines of 45 bytes
  echo previous > snstamp.hex
  "$wine" helper.exe scan "$1" 8000 > scanned.txt 2>/dev/null &
  local scanner=$!
  run_tool 'snstamp.exe in.hex 001.234.567'
  wait $scanner
  case "$(cat screen)" in
    "$success") whole_copy ;;
    "$cannot_create") previous ;;
    *) fail "screen was <$(cat screen)>" ;;
  esac
  no_temporary
  local opened
  opened=$(tr -d '\r' < scanned.txt | head -n 1)
  [ "$1" != "snstamp.hex.*.tmp" ] || [ "$opened" = 0 ] ||
    fail "the scanner opened the temporary $opened times: $(tr -d '\r' < scanned.txt | tail -n +2 | tr '\n' ' ')"
}
check "scanner opening snstamp.hex.*.tmp" scanned 'snstamp.hex.*.tmp'
check "scanner opening snstamp.hex" scanned 'snstamp.hex'

# ---- From a script: SNSTAMP_SCRIPT=1 --------------------------------------------
# The lines on standard output end in CR LF, the reason on standard error,
# each outcome's status in %ERRORLEVEL%, and the console left as it was.
# script_is OUT ERR STATUS: what out.txt and err.txt hold (printf formats:
# lines end in \r\n) and the status. An ERR of "system NAME" is one line
# that names NAME and gives the system's words, whatever they are. A STATUS
# of "-" is not looked at.
script_is() {
  [ "$(cat out.txt)" = "$(printf "$1")" ] || fail "stdout <$(cat -A out.txt)>"
  case "$2" in
    "system "*)
      [[ "$(cat err.txt)" == "snstamp: ${2#system }: "?*$'\r' ]] || fail "stderr <$(cat -A err.txt)>"
      [ "$(wc -l < err.txt)" = 1 ] || fail "stderr <$(cat -A err.txt)>" ;;
    *) [ "$(cat err.txt)" = "$(printf "$2")" ] || fail "stderr <$(cat -A err.txt)>" ;;
  esac
  [ "$3" = - ] || status_is "$3"
}
# run_again: run_console 30 in a directory that ran one before: nothing of
# the last run is taken for this one's.
run_again() { rm -f done out.txt err.txt status.txt; run_console 30; }
# scripted LINE OUT ERR STATUS: LINE run by a batch file with the variable set,
# its standard output and standard error into files; nothing on the console.
scripted() {
  write_batch 'set SNSTAMP_SCRIPT=1' "$1 > out.txt 2> err.txt"
  run_again
  screen_is ''
  script_is "${@:2}"
}
script_outcomes() {
  mkdir folder.hex
  printf ':00000001FF\r\n' > short.hex
  scripted 'snstamp.exe' "${usage//$'\n'/\\r\\n}\r\n" '' 2
  scripted 'snstamp.exe missing.hex 001.234.567' "$not_found\r\n" 'system missing.hex' 3
  scripted 'snstamp.exe folder.hex 001.234.567' "$not_found\r\n" 'snstamp: folder.hex: a directory\r\n' 3
  scripted 'snstamp.exe image01.hex 12.345.678' 'Serstamp. Second parameter length must be 9\r\n' \
    'snstamp: 12.345.678: 8 characters without its dots\r\n' 4
  scripted 'snstamp.exe image01.hex 2147483648' "$(not_a_number 2147483648)\r\n" \
    'snstamp: 2147483648: out of range\r\n' 5
  scripted 'snstamp.exe short.hex 001.234.567' "$(not_a_number 001.234.567)\r\n" \
    'snstamp: short.hex: the first line is not a data record of 16 bytes\r\n' 5
  no_output
  mkdir snstamp.hex
  scripted 'snstamp.exe image01.hex 001.234.567' "$cannot_create\r\n" 'system snstamp.hex' 6
  rmdir snstamp.hex
  scripted 'snstamp.exe image01.hex 001.234.567' "$success\r\n" '' 0
  stamped
}
check "script: each outcome's lines, reason and status" script_outcomes
# Held for longer than the tool waits: the reason says so.
script_held_input() {
  write_batch 'set SNSTAMP_SCRIPT=1' 'start /b helper.exe hold image01.hex 6000 held.txt rwd' \
    'helper.exe wait held.txt' 'snstamp.exe image01.hex 001.234.567 > out.txt 2> err.txt'
  run_console 30
  retry 100 0.1 stopped 'helper[.]exe hold'
  script_is "$not_found\r\n" 'snstamp: image01.hex: held by another program\r\n' 3
}
check "script: a held input is named as held" script_held_input
# No console at all (a service, a CI runner): the lines reach the file.
script_no_console() {
  wide "snstamp.exe missing.hex 001.234.567"
  write_batch 'set SNSTAMP_SCRIPT=1' 'helper.exe launch detached cmd.txt'
  run_console 30
  screen_is ''
  script_is "$not_found\r\n" 'system missing.hex' 3
}
check "script: no console at all" script_no_console
# No console and standard output a pipe, as a service starts it: the
# lines in UTF-8, the echo escaped as on the console.
script_pipe() {
  SNSTAMP_SCRIPT=1 "$wine" snstamp.exe image01.hex "café${esc}[2J" 2> err.txt | cat > out.txt
  echo "${PIPESTATUS[0]}" > status.txt
  script_is "$(not_a_number 'café^[[2J')\r\n" 'snstamp: café^[[2J: a character that is not a digit\r\n' 5
}
check "script: lines through a pipe in UTF-8, with no console" script_pipe
# Any other value is refused before anything is read. Read wide: a
# fullwidth digit one is no "1" in any code page.
script_refused_setting() {
  SNSTAMP_SCRIPT=$1 "$wine" snstamp.exe image01.hex 001.234.567 > out.txt 2> err.txt
  echo $? > status.txt
  script_is '' 'snstamp: SNSTAMP_SCRIPT: must be empty, 0 or 1\r\n' 7
  no_output
}
check "script: an unknown value is refused" script_refused_setting yes
check "script: a fullwidth one is refused" script_refused_setting '１'
# Unset and 0 are the default path: the console, status 0 (cmd sets no empty variable).
script_default() {
  write_batch "set SNSTAMP_SCRIPT=${1:-}" 'snstamp.exe missing.hex 001.234.567 > out.txt'
  run_console 30
  shows "$not_found"
}
check "script: 0 is the default path" script_default 0
check "script: unset is the default path" script_default
# --help, -h and --version: standard output, in both modes, status 0.
project_version=$(sed -n 's/^project(snstamp VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
help_and_version() {
  local synopsis='Usage:   snstamp <filename> <serial number>\r\nExample: snstamp image01.hex 001.234.567\r\n'
  for setting in 0 1; do
    for asked in --help -h --version; do
      write_batch "set SNSTAMP_SCRIPT=$setting" "snstamp.exe $asked > out.txt 2> err.txt"
      run_again
      screen_is ''
      if [ $asked = --version ]; then script_is "snstamp $project_version\r\n" '' 0; else script_is "$synopsis" '' 0; fi
    done
  done
}
check "--help, -h and --version" help_and_version
# A batch file that stamps three images and stops at the first failure
# (docs/console.md's), its status in %ERRORLEVEL%.
script_batch_stops() {
  cp image01.hex a.hex && cp image01.hex c.hex
  local lines=('@echo off' 'set SNSTAMP_SCRIPT=1')
  for image in a b c; do
    lines+=("snstamp $image.hex 001.234.567" 'if errorlevel 1 goto stopped'
      "move /y snstamp.hex $image.stamped.hex > nul")
  done
  lines+=('exit /b 0' ':stopped' 'echo stopped, status %errorlevel%')
  printf '%s\r\n' "${lines[@]}" > stamp3.bat
  write_batch 'call stamp3.bat > out.txt 2> err.txt'
  run_console 30
  # The batch file's own status after "call" is Wine's cmd's affair.
  script_is "$success\r\n$not_found\r\nstopped, status 3\r\n" 'system b.hex' -
  cmp -s a.stamped.hex "$src/tests/e2e/image01.stamped.hex" || fail "a.hex not stamped"
  [ ! -e c.stamped.hex ] && [ ! -e snstamp.hex ] || fail "c.hex was stamped"
}
check "script: a batch file stops at the first failure" script_batch_stops

# ---- The same images through both builds give the same bytes -------------------
# One console runs the Windows build over every image; each image is then a
# case of its own.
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
run_console 30
same_bytes() {
  local windows=$diff_dir/$1
  cp "$windows/in.hex" in.hex
  script -qec "'$linux' in.hex 001.234.567" /dev/null > /dev/null
  [ -f "$windows/snstamp.hex" ] || fail "no output from the Windows build"
  cmp -s "$windows/snstamp.hex" snstamp.hex || fail "the builds' outputs differ"
}
for image in "$diff_dir"/*/; do
  image=$(basename "$image")
  check "differential: $image" same_bytes "$image"
done

if [ ${#skipped[@]} -gt 0 ]; then
  echo "wine: skipped, with their reasons:"
  printf '\t%s\n' "${skipped[@]}"
fi
echo "wine: $passed passed, $failed failed, ${#skipped[@]} skipped"
[ "$failed" = 0 ]
