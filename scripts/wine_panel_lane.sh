#!/usr/bin/env bash
# The Windows panel lane: the real Project1.exe, cross-built by scripts/windows_build.sh, under
# Wine on a virtual X display (Xvfb), with Wine's com1 on the device simulator's pseudo-terminal
# (the approach of scripts/wine_lane.sh: a private prefix, the preload shim, --link). Clicks go
# through xdotool, as a person's would; screenshots are saved for a person to look at.
#
#   bash scripts/wine_panel_lane.sh [CASE...]   all cases, or only the named ones; scpi runs only
#                                               when named
#
# Everything lives under build-windows/ (KORVAND_WINDOWS_BUILD): the build, its own Wine prefix,
# and panel-lane/ with the logs and screenshots. Ends with "wine-panel-lane: N passed, M failed"
# and exits non-zero when anything failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVAND_WINDOWS_BUILD:-$root/build-windows}
lane=$build/panel-lane
lane_name=wine-panel-lane
# shellcheck source-path=SCRIPTDIR source=wine_common.sh
source "$root/scripts/wine_common.sh"
xvfb_pid=""
panel_pid=""

stop_panel() {
    if [ -n "$panel_pid" ]; then
        kill "$panel_pid" 2>/dev/null || true
        wait "$panel_pid" 2>/dev/null || true
        panel_pid=""
    fi
}

cleanup() {
    stop_panel
    wine_cleanup
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

# --- builds -------------------------------------------------------------------------------------
step "checking for xdotool, ImageMagick and Xvfb"
missing=()
for tool in xdotool import Xvfb; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -ne 0 ]; then
    say "missing: ${missing[*]} (apt-get install xdotool imagemagick xvfb)"
    exit 1
fi
step "building the panel for Windows"
bash "$root/scripts/windows_build.sh"
project1=$build/src/app/Project1.exe
window_tests=$build/korvand_window_tests.exe

mkdir -p "$lane"
rm -f "$lane"/*.png "$lane"/*.out "$lane"/*.log
build_simulator
build_shim

# --- the display and Wine -----------------------------------------------------------------------
# A display of its own; Xvfb picks a free number and writes it, with a newline, to the file.
step "starting Xvfb"
rm -f "$lane/display"
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$lane/display" >"$lane/xvfb.log" 2>&1 &
xvfb_pid=$!
deadline=$((SECONDS + 20))
until [ "$(wc -l <"$lane/display" 2>/dev/null || echo 0)" -ge 1 ]; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        say "Xvfb did not start"; cat "$lane/xvfb.log"; exit 1
    fi
    sleep 0.1
done
DISPLAY=:$(cat "$lane/display")
export DISPLAY
start_wine

# --- helpers ------------------------------------------------------------------------------------
# Starts Project1.exe in the background, its output to a file (Wine's server holds pipes open).
start_panel() {
    local out=$1
    shift
    run_windows 180 "$out" "$project1" "$@" &
    panel_pid=$!
}

# Waits for the panel to end; its exit status in panel_status, or 124 at the deadline.
panel_status=""
wait_panel() {
    local seconds=$1 deadline
    deadline=$((SECONDS + seconds))
    while kill -0 "$panel_pid" 2>/dev/null; do
        if [ $SECONDS -ge $deadline ]; then
            stop_panel
            panel_status=124
            return
        fi
        sleep 0.1
    done
    panel_status=0
    wait "$panel_pid" || panel_status=$?
    panel_pid=""
}

# The id of a visible window with exactly this title, waiting up to the deadline.
find_window() {
    local title=$1 seconds=$2 deadline id
    deadline=$((SECONDS + seconds))
    while [ $SECONDS -lt $deadline ]; do
        id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.2
    done
    return 1
}

# No visible window has exactly this title.
not_shown() { [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true)" ]; }

# The window's top-left corner on the screen, "X Y".
window_origin() {
    # xdotool sets all six; only the corner is wanted.
    # shellcheck disable=SC2034
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$X $Y"
}

screenshot() { import -display "$DISPLAY" -window root "$1"; }

# Colour of one pixel of a picture as "R,G,B" (0..255).
pixel() {
    convert "$1" -format "%[fx:int(255*u.p{$2,$3}.r)],%[fx:int(255*u.p{$2,$3}.g)],%[fx:int(255*u.p{$2,$3}.b)]" info:
}

# The rx lines of a simulator log, as "time text", e.g. "3.140 set voltage 1".
received() { sed -n 's/^ *\([0-9.]*\) rx  [0-9A-F ]*[0-9A-F]  \(.*\)$/\1 \2/p' "$1"; }
readings_sent() { grep -c ' tx .* reading ' "$1" || true; }

not_a_tick() { [[ $1 != "set current "* ]]; }

# The window's controls, in the client area's coordinates (the form's fixed design).
client_click() {
    local window=$1 x=$2 y=$3 ox oy
    read -r ox oy < <(window_origin "$window")
    xdotool mousemove --sync $((ox + x)) $((oy + y)) click 1
}
# Centres of the controls and the insides of the digit fields, from src/ui/Unit1.cpp.
plus_voltage=(1189 68)     # Button1 "+" at 1152,56 75x25
plus_current=(1189 156)    # Button3 "+" at 1152,144 75x25
output_switch=(148 244)    # Button5 at 88,224 121x41
exit_button=(1172 244)     # Button7 at 1112,224 121x41
indicator=(272 244)        # Shape1 at 224,224 97x41
voltage_tenths="27x40+1107+60"   # inside Edit9 (1104, 33 wide)

# A rectangle "WxH+X+Y" in the client area, moved to the screen.
offset_rect() {
    awk -v r="$1" -v x="$2" -v y="$3" 'BEGIN { split(r, a, /[x+]/); printf "%dx%d+%d+%d", a[1], a[2], a[3] + x, a[4] + y }'
}

# A checksum of a rectangle's pixels, to tell whether it changed.
crop_signature() { convert "$1" -crop "$2" +repage -depth 8 rgb:- | md5sum | cut -c1-32; }

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
    /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
}

# Whether something accepts a TCP connection on 127.0.0.1 at this port.
accepts() {
    /usr/bin/python3 -c 'import socket, sys
socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2).close()' "$1" 2>/dev/null
}

# Sends each argument, a line of SCPI, on one connection to 127.0.0.1 at the port, and prints one
# answer line for each argument that ends in "?"; "(no answer)" when none came in time.
scpi_exchange() {
    /usr/bin/python3 - "$@" <<'EOF'
import socket, sys
port, lines = int(sys.argv[1]), sys.argv[2:]
with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
    s.settimeout(20)
    pending = b""
    for line in lines:
        s.sendall(line.encode() + b"\n")
        if not line.endswith("?"):
            continue
        try:
            while b"\n" not in pending:
                chunk = s.recv(4096)
                if not chunk:
                    break
                pending += chunk
        except socket.timeout:
            pass
        if b"\n" not in pending:
            print("(no answer)")
            continue
        answer, pending = pending.split(b"\n", 1)
        print(answer.decode(errors="replace").rstrip("\r"))
EOF
}

# The text is a number equal to the value.
number_is() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a ~ /^[-+0-9.eE]+$/ && a + 0 == b + 0) }'; }

# --- cases --------------------------------------------------------------------------------------

# The panel on a healthy line: window, readings, output on, "+", the exit button.
panel_case() {
    local simlog=$lane/panel.sim.log out=$lane/panel.out window origin shot
    start_sim "$simlog" || { check "panel: simulator" false; return; }
    start_panel "$out"
    if ! window=$(find_window "Korvand v1" 60); then
        check "panel: the window \"Korvand v1\" shows" false
        tr -d '\r' <"$out" | tail -20
        stop_panel
        stop_sim
        return
    fi
    check "panel: the window \"Korvand v1\" shows" true
    read -r -a origin < <(window_origin "$window")
    say "window $window at ${origin[0]},${origin[1]}"

    # Readings: the device answers polls (that they are shown is checked below, when they change).
    wait_for 20 test "$(readings_sent "$simlog")" -ge 5 || true
    check "panel: polled, and the device answered ($(readings_sent "$simlog") readings)" \
        test "$(readings_sent "$simlog")" -ge 5
    shot=$lane/panel-readings.png
    screenshot "$shot"

    # Output on: the indicator turns green.
    local ix=$((origin[0] + indicator[0])) iy=$((origin[1] + indicator[1]))
    check "panel: indicator red while the output is off ($(pixel "$shot" $ix $iy))" \
        test "$(pixel "$shot" $ix $iy)" = "255,0,0"
    client_click "$window" "${output_switch[@]}"
    shot=$lane/panel-output-on.png
    # shellcheck disable=SC2016  # evaluated later, on each try
    wait_for 10 eval 'screenshot "$shot"; [ "$(pixel "$shot" $ix $iy)" = "0,255,0" ]' || true
    check "panel: a click on the switch turns the indicator green ($(pixel "$shot" $ix $iy))" \
        test "$(pixel "$shot" $ix $iy)" = "0,255,0"

    # "+" sends the new set-point at once, not only with the next poll tick (poll, set current,
    # set voltage): the frame right before it is no set current of a tick.
    local before value
    before=$(received "$simlog" | sed -n 's/^[0-9.]* set voltage \([0-9]*\)$/\1/p' | tail -n 1)
    value=$((${before:-0} + 1))
    client_click "$window" "${plus_voltage[@]}"
    wait_for 10 grep -q " set voltage $value\$" <(received "$simlog") || true
    local first_line previous
    first_line=$(received "$simlog" | grep -n " set voltage $value\$" | head -n 1 | cut -d: -f1)
    check "panel: a click on \"+\" sends set voltage $value" test -n "$first_line"
    if [ -n "$first_line" ]; then
        previous=$(received "$simlog" | sed -n "$((first_line - 1))p")
        check "panel: ... at once, on its own (before it: \"${previous#* }\")" \
            not_a_tick "${previous#* }"
    fi

    # A reading that changes shows: with a current set-point of 1 as well, the device reads
    # 000.1 V, and the tenths field (Edit9), which showed the 0 of the earlier readings, changes.
    client_click "$window" "${plus_current[@]}"
    wait_for 10 grep -q ' reading 000\.1 V' "$simlog" || true
    check "panel: the device reads 000.1 V after \"+\" on both" grep -q ' reading 000\.1 V' "$simlog"
    local tenths before_tenths
    tenths=$(offset_rect "$voltage_tenths" "${origin[@]}")
    before_tenths=$(crop_signature "$lane/panel-readings.png" "$tenths")
    shot=$lane/panel-plus.png
    # shellcheck disable=SC2016  # evaluated later, on each try
    wait_for 10 eval '
        screenshot "$shot"; [ "$(crop_signature "$shot" "$tenths")" != "$before_tenths" ]' || true
    check "panel: the tenths digit shows the new reading" \
        test "$(crop_signature "$shot" "$tenths")" != "$before_tenths"
    check "panel: no frame rejected by the device" test "$(grep -c ' bad ' "$simlog" || true)" -eq 0

    # The exit button ends the program with status 0.
    client_click "$window" "${exit_button[@]}"
    wait_panel 30
    check "panel: the exit button ends it with status 0 (status $panel_status)" \
        test "$panel_status" -eq 0
    stop_sim
}

# No device behind com1: the error box "Project1" shows (and not the window), Return closes it,
# and the program ends with status 1, its message on stderr as well.
no_port_case() {
    local out=$lane/no-port.out box
    stop_sim
    start_panel "$out"
    if box=$(find_window "Project1" 60); then
        check "no-port: the error box \"Project1\" shows" true
        screenshot "$lane/no-port-box.png"
        check "no-port: ... and not the window" not_shown "Korvand v1"
        # Without a window manager to activate it, the box gets the keyboard by a plain focus.
        xdotool windowfocus --sync "$box" key Return
    else
        check "no-port: the error box \"Project1\" shows" false
    fi
    wait_panel 60
    check "no-port: ends with status 1 (status $panel_status)" test "$panel_status" -eq 1
    check "no-port: says why ($(tr -d '\r' <"$out" | head -n 1))" \
        grep -q 'cannot open port com1' <(tr -d '\r' <"$out")
}

# --help and --version reach a file they are redirected to, from the GUI program.
command_line_case() {
    local out=$lane/help.out status=0
    run_windows 60 "$out" "$project1" --help || status=$?
    check "command line: --help exits 0 and prints the usage (status $status)" \
        grep -q '^Usage: Project1 \[--port PATH\]' <(tr -d '\r' <"$out")
    status=0
    run_windows 60 "$lane/version.out" "$project1" --version || status=$?
    check "command line: --version exits 0 and prints the version (status $status)" \
        grep -q '^Project1 [0-9]' <(tr -d '\r' <"$lane/version.out")
}

# An English Windows beside the Russian one of in_russian (scripts/wine_common.sh).
in_english() { LANG=C.UTF-8 LC_ALL="" LANGUAGE="" "$@"; }

# says FILE TEXT: FILE is valid UTF-8 and has TEXT in it.
says() { iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1 && grep -qF "$2" <(tr -d '\r' <"$1"); }

# The language follows Windows': under a Russian locale Project1.exe's help and its usage errors
# are Russian, under an English one English, and --lang overrides either. The window's context
# menu under the Russian locale is photographed for a person to look at.
russian_case() {
    local out status
    local ru_help="показать эту справку и выйти" en_help="show this help and exit"
    for run in "ru --help" "en --help" "ru --lang en --help" "en --lang ru --help" "ru --colour"; do
        read -r locale args <<<"$run"
        out=$lane/lang-$locale-${args// /}.out
        status=0
        if [ "$locale" = ru ]; then
            # shellcheck disable=SC2086  # the arguments are words
            in_russian run_windows 60 "$out" "$project1" $args || status=$?
        else
            # shellcheck disable=SC2086
            in_english run_windows 60 "$out" "$project1" $args || status=$?
        fi
        case $run in
            "ru --help" | "en --lang ru --help")
                check "russian: $run says the help in Russian (status $status)" says "$out" "$ru_help"
                check "russian: ... and none of it in English" absent "$en_help" "$out" ;;
            "ru --colour")
                check "russian: $run ends with status 2 (status $status)" test "$status" -eq 2
                check "russian: ... and says so in Russian" \
                    says "$out" "Project1: неизвестный аргумент «--colour»" ;;
            *)
                check "russian: $run says the help in English (status $status)" says "$out" "$en_help"
                check "russian: ... and none of it in Russian" absent "$ru_help" "$out" ;;
        esac
    done

    local simlog=$lane/russian.sim.log window
    start_sim "$simlog" || { check "russian: simulator" false; return; }
    out=$lane/russian-panel.out
    in_russian start_panel "$out"
    if window=$(find_window "Korvand v1" 90); then
        check "russian: the main window keeps its title under the Russian locale" true
        # The background right of the indicator: the window's menu opens under the pointer.
        local ox oy area before shot=$lane/russian-menu.png
        wait_for 30 test "$(readings_sent "$simlog")" -ge 3 || true
        read -r ox oy < <(window_origin "$window")
        area=$(offset_rect "150x40+610+252" "$ox" "$oy")
        screenshot "$lane/russian-panel.png"
        before=$(crop_signature "$lane/russian-panel.png" "$area")
        xdotool mousemove --sync $((ox + 600)) $((oy + 244)) click 3
        # shellcheck disable=SC2016  # evaluated later, on each try
        wait_for 10 eval 'screenshot "$shot"; [ "$(crop_signature "$shot" "$area")" != "$before" ]' ||
            true
        check "russian: a right click on the background opens the window's menu" \
            test "$(crop_signature "$shot" "$area")" != "$before"
        say "russian: the context menu under the Russian locale: $shot"
        xdotool key Escape
        client_click "$window" "${exit_button[@]}"
        wait_panel 30
        check "russian: the exit button ends it with status 0 (status $panel_status)" \
            test "$panel_status" = 0
    else
        check "russian: the main window \"Korvand v1\" shows" false
        stop_panel
    fi
    stop_sim
}

# The window tests that are built for Windows, with Qt's Windows platform on the Xvfb display.
window_tests_case() {
    local out=$lane/window-tests.out status=0
    if [ ! -f "$window_tests" ]; then
        check "window tests: built" false
        return
    fi
    run_windows 600 "$out" "$window_tests" || status=$?
    count_gtest "window tests" "$out" "$status"
}

# korvandctl.exe, where the tree has it: one reading from the device on com1.
ctl_case() {
    local exe=$build/src/korvandctl/korvandctl.exe out=$lane/ctl.out simlog=$lane/ctl.sim.log status=0
    if [ ! -f "$exe" ]; then
        say "skip korvandctl: not in this tree"
        return
    fi
    start_sim "$simlog" || { check "korvandctl: simulator" false; return; }
    run_windows 60 "$out" "$exe" read || status=$?
    stop_sim
    check "korvandctl: read exits 0 (status $status)" test "$status" -eq 0
    check "korvandctl: read prints the reading ($(tr -d '\r' <"$out" | head -n 1))" \
        grep -q '0\.0 V' <(tr -d '\r' <"$out")
}

# absent PATTERN FILE: no line of FILE matches.
absent() { ! grep -q "$1" "$2"; }

# The SCPI server (--scpi ADDR:PORT) on 127.0.0.1, reached from the Linux side: *IDN? names the
# panel; VOLT 12 reads back as 12 and waits, the output off; OUTP ON sends it to the device
# (0.1 V a step: set voltage 120).
scpi_case() {
    local out=$lane/scpi.out simlog=$lane/scpi.sim.log port window answers=() deadline
    port=$(free_port)
    start_sim "$simlog" || { check "scpi: simulator" false; return; }
    start_panel "$out" --scpi "127.0.0.1:$port"
    deadline=$((SECONDS + 90))
    until accepts "$port"; do
        if ! kill -0 "$panel_pid" 2>/dev/null; then
            wait_panel 5
            if grep -q 'unrecognised argument "--scpi' <(tr -d '\r' <"$out"); then
                check "scpi: Project1.exe knows --scpi (it answered with its usage: not in this build)" false
            else
                check "scpi: Project1.exe kept running (status $panel_status)" false
                tr -d '\r' <"$out" | tail -20
            fi
            stop_sim
            return
        fi
        if [ $SECONDS -ge $deadline ]; then
            check "scpi: 127.0.0.1:$port accepts a connection" false
            tr -d '\r' <"$out" | tail -20
            stop_panel
            stop_sim
            return
        fi
        sleep 0.2
    done
    check "scpi: 127.0.0.1:$port accepts a connection" true

    mapfile -t answers < <(scpi_exchange "$port" '*IDN?')
    check "scpi: *IDN? answers Korvand,V1,0,<version> (\"${answers[0]:-}\")" \
        grep -q '^Korvand,V1,0,[0-9]' <<<"${answers[0]:-}"
    # Off, the set-point is only remembered; the switch sends it.
    mapfile -t answers < <(scpi_exchange "$port" 'VOLT 12' 'VOLT?')
    check "scpi: VOLT 12, then VOLT? answers 12 (\"${answers[0]:-}\")" number_is "${answers[0]:-}" 12
    check "scpi: ... and the device, its output off, hears no set voltage 120" \
        absent ' set voltage 120$' <(received "$simlog")
    mapfile -t answers < <(scpi_exchange "$port" 'OUTP ON' 'OUTP?')
    check "scpi: OUTP ON, then OUTP? answers 1 (\"${answers[0]:-}\")" test "${answers[0]:-}" = 1
    wait_for 10 grep -q ' set voltage 120$' <(received "$simlog") || true
    check "scpi: ... and the device is sent set voltage 120" \
        grep -q ' set voltage 120$' <(received "$simlog")

    # Closed as a person would: the exit button, status 0.
    if window=$(find_window "Korvand v1" 30); then
        client_click "$window" "${exit_button[@]}"
        wait_panel 30
    else
        stop_panel
        panel_status="no window"
    fi
    check "scpi: the exit button ends it with status 0 (status $panel_status)" \
        test "$panel_status" = 0
    stop_sim
}

all_cases=(command-line panel no-port window-tests ctl scpi russian)
selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${all_cases[@]}")
for case_name in "${selected[@]}"; do
    current_step="case $case_name"
    case $case_name in
        command-line) command_line_case ;;
        panel) panel_case ;;
        no-port) no_port_case ;;
        window-tests) window_tests_case ;;
        ctl) ctl_case ;;
        scpi) scpi_case ;;
        russian) russian_case ;;
        *)
            say "unknown case '$case_name' (cases: ${all_cases[*]})"
            exit 2
            ;;
    esac
done

summarize
