#include "update/listingmodel.h"

namespace zu::update {

ListingModel::ListingModel(QObject* parent) : QAbstractListModel(parent) {}

void ListingModel::setLines(const QStringList& lines)
{
    beginResetModel();
    m_lines = lines;
    m_lamps.fill(-1, lines.size());
    endResetModel();
}

void ListingModel::clear()
{
    setLines({});
}

void ListingModel::setLamp(int row, int lamp)
{
    if (row < 0 || row >= m_lamps.size())
        return;
    m_lamps[row] = lamp;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {Qt::DecorationRole, LampRole});
}

void ListingModel::setLamps(const QList<int>& lamps)
{
    const qsizetype count = std::min(lamps.size(), m_lamps.size());
    if (count == 0)
        return;
    std::copy_n(lamps.cbegin(), count, m_lamps.begin());
    emit dataChanged(index(0), index(int(count - 1)), {Qt::DecorationRole, LampRole});
}

int ListingModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant ListingModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_lines[index.row()];
    case Qt::DecorationRole:
        return m_icons.icon(m_lamps[index.row()]);
    case LampRole:
        return m_lamps[index.row()];
    default:
        return {};
    }
}

} // namespace zu::update
