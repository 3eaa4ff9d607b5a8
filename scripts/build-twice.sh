# Sourced by the scripts that check a build gives the same bytes however it is built, as
# reprotest varies it. build_twice FIRST SECOND [VARIABLE=VALUE ...] calls the script's own
# `build FOLDER UMASK VARIABLE=VALUE ...` twice, side by side: the second two seconds later, with
# umask 0002 instead of 0022, another locale and another time zone (the second folder is the
# caller's, in a longer path). Fails if either build does, once both have ended.
build_twice() { # FIRST SECOND [VARIABLE=VALUE ...]
    local first=$1 second=$2 one two status=0
    shift 2
    build "$first" 0022 LC_ALL=C.UTF-8 TZ=UTC "$@" &
    one=$!
    sleep 2
    build "$second" 0002 LC_ALL=C TZ=Pacific/Kiritimati "$@" &
    two=$!
    wait "$one" || status=1
    wait "$two" || status=1
    return "$status"
}
