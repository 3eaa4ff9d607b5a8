# What Qt for Windows and Qt for the web are built alike by, sourced by build-qt-windows.sh and
# build-qt-web.sh, which define say and fail.
#
# The parts of Qt that none of the program's builds use: file and document features, widgets and
# dialogs; and the libraries Qt brings along, built in.
qt_unused=" -no-feature-filesystemmodel -no-feature-pdf -no-feature-textodfwriter
 -no-feature-textmarkdownreader -no-feature-textmarkdownwriter -no-feature-imageformat_ppm
 -no-feature-imageformat_xbm -no-feature-movie -no-feature-undocommand
 -no-feature-menubar
 -no-feature-dockwidget -no-feature-mdiarea -no-feature-splitter
 -no-feature-toolbox -no-feature-formlayout -no-feature-calendarwidget -no-feature-datetimeedit
 -no-feature-dial -no-feature-lcdnumber -no-feature-splashscreen -no-feature-keysequenceedit
 -no-feature-fontcombobox -no-feature-syntaxhighlighter
 -no-feature-textbrowser -no-feature-columnview -no-feature-listwidget -no-feature-tablewidget
 -no-feature-treewidget -no-feature-datawidgetmapper -no-feature-wizard -no-feature-filedialog
 -no-feature-colordialog -no-feature-fontdialog -no-feature-errormessage
 -no-feature-progressdialog
 -qt-zlib -qt-pcre -qt-libpng -qt-freetype -qt-harfbuzz"

# Builds Qt NAME from Debian's qt6-base VERSION source in WORK into PREFIX, logging to LOG: the
# folders in $unbuilt left out, configured with $options and CMAKE_ARG ..., saying how far it is
# every minute; then WORK goes and PREFIX gets its completion stamp.
#   build_qt NAME VERSION WORK PREFIX LOG [CMAKE_ARG ...]
build_qt() {
    local name=$1 version=$2 work=$3 prefix=$4 log=$5 entry file folder source sources
    shift 5
    scripts/debian-source.sh qt6-base "$version" "$work" >>"$log" 2>&1 \
        || fail "could not fetch Debian's qt6-base $version source; see $log"
    sources=("$work"/qt6-base-*/)
    [ -d "${sources[0]}" ] || fail "no qt6-base source folder in $work"
    source=${sources[0]%/}
    for entry in $unbuilt; do
        file=$source/${entry%%:*} folder=${entry#*:}
        grep -q "^ *add_subdirectory($folder)" "$file" || fail "no add_subdirectory($folder) in $file to leave out"
        sed -i "s/^\( *\)add_subdirectory($folder)/\1# left out: add_subdirectory($folder)/" "$file"
    done

    mkdir -p "$work/build"
    say "configuring"
    # shellcheck disable=SC2086
    (cd "$work/build" && "$source/configure" -prefix "$prefix" $options -- -G Ninja "$@" \
            -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake) >>"$log" 2>&1 \
        || { tail -n 30 "$log" >&2; fail "configuring $name failed; see $log"; }

    scripts/build-progress.sh "$name" "$log" \
        sh -c "cd '$work/build' && cmake --build . --parallel $(nproc) && cmake --install ." \
        || { tail -n 30 "$log" >&2; fail "building $name failed; see $log"; }

    rm -rf "$work"
    touch "$prefix/.complete"
}
