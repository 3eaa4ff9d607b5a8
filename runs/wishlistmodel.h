#pragma once

#include "record/wishrecord.h"

#include <QAbstractListModel>

// The record's lines as a list for views: each line's text, and where it comes from as its tooltip
// and as what a screen reader reads for its description. Lines are appended and runs ended through
// it, so that the views hear of each line, and of the origins that change as a run's calls return.
class WishListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit WishListModel(WishRecord &record, QObject *parent = nullptr);

    void append(WishLine line, qint32 number);
    void endRun();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    WishRecord &record_;
};
