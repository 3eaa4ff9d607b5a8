# The parts of Qt that none of the program's builds use, left out of Qt for Windows and of Qt for
# the web alike: file and document features, widgets and dialogs; and the libraries Qt brings
# along, built in. Sourced by build-qt-windows.sh and build-qt-web.sh.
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
