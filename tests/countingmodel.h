#pragma once

#include "appendlist/appendlistview.h"

#include <QAbstractListModel>
#include <QTest>

#include <memory>

// Lines of the same shape as the wishes', that counts every time a view or a screen reader's side
// of it asks for an index, the columns or data: the work done for the rows, whether to lay them
// out, paint, measure or read them.
class CountingModel : public QAbstractListModel
{
public:
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : rows; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override
    {
        ++reads;
        return QAbstractListModel::index(row, column, parent);
    }

    int columnCount(const QModelIndex &parent = {}) const override
    {
        ++reads;
        return parent.isValid() ? 0 : 1;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        ++reads;
        if (role == Qt::DisplayRole)
            return QStringLiteral("(%1) der Wunsch in Erfüllung geht, dass ...").arg(index.row());
        if (role == Qt::ToolTipRole)
            return QStringLiteral("Zeile %1").arg(index.row());
        return {};
    }

    void append(int count)
    {
        beginInsertRows({}, rows, rows + count - 1);
        rows += count;
        endInsertRows();
    }

    int rows = 0;
    mutable qint64 reads = 0;
};

// The output list's view over `model`, as the window sizes it, shown.
inline std::unique_ptr<AppendListView> shownList(QAbstractItemModel *model)
{
    auto view = std::make_unique<AppendListView>();
    view->resize(336, 208);
    view->setModel(model);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    return view;
}
