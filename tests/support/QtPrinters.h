#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

// Readable failure output for Qt texts instead of gtest's byte dumps.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '[';
    for (const QString &text : list)
        *out << "\n  \"" << text.toStdString() << '"';
    *out << ']';
}
QT_END_NAMESPACE
