#!/bin/sh
# test_installer.sh INSTALLER
#
# The Windows installer as an administrator runs it, silently, under Wine
# (in the prefix of tools/test-windows.sh): it installs both programs with
# the DLLs and plugins they load into Program Files, registers and starts the
# service, adds the utility to the Start menu and an entry to the installed
# programs; installed again over itself (an upgrade) it keeps the
# configuration; its uninstaller stops and removes the service and the files
# but keeps the configuration and logs, unless given /REMOVEDATA.
set -eu
installer=$1
WINE=/usr/lib/wine/wine64
: "${WINEPREFIX:?run by tools/test-windows.sh}"
service=BrevoltRPro9Connector
dir="$WINEPREFIX/drive_c/Program Files/Orvane Software/Brevolt Connector for Retail Pro 9"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Brevolt Connector for Retail Pro 9"
uninstall_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\BrevoltRPro9Connector'

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }
# The service's state as sc shows it, empty when there is no such service.
state() { "$WINE" sc query $service 2>/dev/null | sed -n 's/.*STATE *: *[0-9]* *//p' | tr -d '\r '; }
# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
    i=0
    while ! eval "$1"; do
        i=$((i + 1))
        [ $i -le $(($2 * 10)) ] || return 1
        sleep 0.1
    done
}
reg_value() { "$WINE" reg query "$1" /v "$2" 2>/dev/null | sed -n "s/^ *$2 *REG_SZ *//p" | tr -d '\r'; }

install() {
    "$WINE" "$installer" /S || fail "the installer ended with $?"
    wait_for '[ "$(state)" = RUNNING ]' 30 || fail "the service is not running but '$(state)'"
}
# The uninstaller copies itself away and returns at once: the files going
# are its end.
uninstall() {
    "$WINE" "$dir/Uninstall.exe" /S "$@" || fail "the uninstaller ended with $?"
    wait_for '[ ! -e "$dir/Uninstall.exe" ]' 60 || fail "the uninstaller did not finish"
}

[ -f "$installer" ] || fail "no installer $installer (tools/build-windows.sh makes it)"

install
for f in BrevoltRPro9Service.exe BrevoltRPro9Configurator.exe Uninstall.exe Qt6Core.dll Qt6Gui.dll \
    Qt6Widgets.dll Qt6Sql.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll \
    platforms/qwindows.dll styles/qwindowsvistastyle.dll sqldrivers/qsqlite.dll \
    sqldrivers/qsqlodbc.dll; do
    [ -f "$dir/$f" ] || fail "not installed: $f"
done
pass "both programs, the Qt DLLs and plugins and the MinGW runtime are installed"
[ -f "$menu/Brevolt Configurator for Retail Pro 9.lnk" ] || fail "no Start menu entry for the utility"
pass "the utility is in the Start menu"
expected='C:\Program Files\Orvane Software\Brevolt Connector for Retail Pro 9\'
[ "$(reg_value 'HKLM\SOFTWARE\OrvaneSoftware\Brevolt\BrevoltRPro9Connector' ServiceDirectory)" = "$expected" ] ||
    fail "ServiceDirectory is '$(reg_value 'HKLM\SOFTWARE\OrvaneSoftware\Brevolt\BrevoltRPro9Connector' ServiceDirectory)'"
[ "$(reg_value "$uninstall_key" DisplayName)" = "Brevolt Connector for Retail Pro 9" ] ||
    fail "no entry among the installed programs"
pass "the service runs, with the program folder as its service directory"
# The service found its DLLs without any help from the environment and logs.
wait_for 'ls "$dir/logs/"BrevoltRPro9Service_*.log >/dev/null 2>&1' 10 || fail "the service wrote no log"

# The administrator's configuration, as the utility would leave it.
echo "scrambled" >"$dir/Brevoltconnector.cfg"
install
[ -f "$dir/Brevoltconnector.cfg" ] || fail "an installation over the last one lost the configuration"
pass "installed over itself, it keeps the configuration and starts the service again"

uninstall
[ -z "$(state)" ] || fail "the service is still there: '$(state)'"
for f in BrevoltRPro9Service.exe BrevoltRPro9Configurator.exe Qt6Core.dll platforms/qwindows.dll; do
    [ ! -e "$dir/$f" ] || fail "left behind: $f"
done
[ ! -e "$menu" ] || fail "the Start menu entry is left behind"
[ -z "$(reg_value "$uninstall_key" DisplayName)" ] || fail "still among the installed programs"
[ -f "$dir/Brevoltconnector.cfg" ] && [ -d "$dir/logs" ] || fail "the configuration or the logs went"
pass "the uninstaller removes the service and the programs and keeps the configuration and logs"

install
[ -f "$dir/Brevoltconnector.cfg" ] || fail "the kept configuration is gone"
uninstall /REMOVEDATA
wait_for '[ ! -e "$dir" ]' 10 || fail "left behind with /REMOVEDATA: $(ls -A "$dir")"
[ -z "$(state)" ] || fail "the service is still there: '$(state)'"
pass "with /REMOVEDATA the uninstaller removes the configuration, batches and logs too"
