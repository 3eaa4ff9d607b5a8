// What a screen reader that has read every line costs each new line, with Qt's bridge to the
// accessibility bus live: lines are appended to the output list one at a time, each laid out and
// painted, after 1,000, 10,000 and 100,000 lines were read through the list's accessible
// interface. Run it as tests/accessibility-session.sh bench_readlines.

#include "ui/wishlistview.h"

#include <QAbstractListModel>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>
#include <ctime>

namespace {

class Lines : public QAbstractListModel
{
public:
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : rows; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole)
            return QStringLiteral("(%1) der Wunsch in Erfüllung geht, dass ...").arg(index.row());
        return {};
    }
    void append(int count)
    {
        beginInsertRows({}, rows, rows + count - 1);
        rows += count;
        endInsertRows();
    }
    int rows = 0;
};

double processorMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 20'000)) {
        std::fprintf(stderr, "the accessibility bridge did not come on\n");
        return 1;
    }
    std::printf("Qt %s, accessibility on\n", qVersion());
    std::printf("%-12s %-22s %s\n", "lines read", "processor ms per line", "wall ms per line");
    for (const int read : {1'000, 10'000, 100'000}) {
        Lines lines;
        WishListView view;
        view.setUniformItemSizes(true);
        view.resize(336, 208);
        view.setModel(&lines);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return 1;
        lines.append(read);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view);
        for (int row = 0; row < read; ++row)
            list->child(row)->text(QAccessible::Name);
        QCoreApplication::processEvents();

        constexpr int appended = 2'000;
        const double processorBefore = processorMilliseconds();
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < appended; ++i) {
            lines.append(1);
            QCoreApplication::processEvents();
        }
        std::printf("%-12d %-22.4f %.4f\n", read, (processorMilliseconds() - processorBefore) / appended,
                    double(wall.nsecsElapsed()) / 1e6 / appended);
    }
    return 0;
}
