#include "runs/wishlistmodel.h"

WishListModel::WishListModel(WishRecord &record, QObject *parent) : QAbstractListModel(parent), record_(record) {}

void WishListModel::append(WishLine line, qint32 number)
{
    const int row = record_.lineCount();
    beginInsertRows({}, row, row);
    record_.append(line, number);
    endInsertRows();
}

// Once a run has ended, every call that wrote its lines has returned. One change over all its lines,
// those of the runs nested in it among them, keeps the work per line of a run the same.
void WishListModel::endRun()
{
    const int first = record_.runFirstRow();
    record_.endRun();
    const int last = record_.lineCount() - 1;
    if (first <= last)
        Q_EMIT dataChanged(index(first), index(last), {Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

int WishListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : record_.lineCount();
}

QVariant WishListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return record_.text(index.row());
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return record_.origin(index.row());
    default:
        return {};
    }
}
