// The lines of the product folder's listing with their lamps, as the update window's tree shows
// them. A model of its own rather than one item per line: a folder of 100,000 files is one
// insertion, and every lamp of a colour is the same picture.
#pragma once

#include "update/lamps.h"

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

namespace zu::update {

class ListingModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    // The lamp (the state picture's index, -1 for none yet) of a line, under this role.
    static constexpr int LampRole = Qt::UserRole + 1;

    explicit ListingModel(QObject* parent = nullptr);

    // One line per server entry, none lit yet.
    void setLines(const QStringList& lines);
    void clear();
    // Line `row` shows `lamp`; a row outside the listing is ignored.
    void setLamp(int row, int lamp);
    // Every line's lamp at once: lamps[i] for line i (lines beyond the list keep theirs).
    void setLamps(const QList<int>& lamps);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QStringList m_lines;
    QList<int> m_lamps;
    LampIcons m_icons;
};

} // namespace zu::update
