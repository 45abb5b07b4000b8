/*
 * Splits a code of eight visible characters around an em dash and returns a code of another length
 * untouched.
 */
#include "VeltranaPhone/ui/signin/DeviceCodeFormat.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace veltrana {

QString groupedDeviceCode(const QString &code)
{
    QList<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, code);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        boundaries.push_back(at);
    // Eight clusters end at eight boundaries after the start.
    if (boundaries.size() != 8)
        return code;
    // Index 3 holds the end of the fourth cluster: for "ABCDEFGH" the boundaries are 1 to 8, so
    // the middle is 4.
    const qsizetype middle = boundaries.at(3);
    return code.left(middle) + QStringLiteral(" \u2014 ") + code.mid(middle);
}

} // namespace veltrana
