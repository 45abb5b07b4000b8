#include "VeltranaPhone/model/TextCase.h"

#include <QStringList>

namespace veltrana {

QString capitalizedWords(const QString &text)
{
    QStringList words = text.split(u' ');
    for (QString &word : words) {
        if (word.isEmpty())
            continue;
        // The first character may be a surrogate pair.
        const qsizetype firstLength = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
        word = word.left(firstLength).toUpper() + word.mid(firstLength).toLower();
    }
    return words.join(u' ');
}

} // namespace veltrana
