#!/bin/sh
# Each room of devices/ includes only the rooms before it: root, link, sites, production.
cd "$1" || exit 2
bad=0
check() {  # files of one room, then the rooms they must not include
    files=$1; shift
    for later in "$@"; do
        if grep -n "#include \"devices/$later/" $files 2>/dev/null; then bad=1; fi
    done
}
check "$(ls *.h *.cpp)" link sites production
check "$(ls link/*)" sites production
check "$(ls sites/*)" production
exit $bad
