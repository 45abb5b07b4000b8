#include "VeltranaPhone/localization/LocaleTag.h"

#include <QStringList>

namespace veltrana {

namespace {

bool isAsciiLetters(const QString &text)
{
    for (QChar c : text) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return !text.isEmpty();
}

bool isAsciiDigits(const QString &text)
{
    for (QChar c : text) {
        if (!(c >= u'0' && c <= u'9'))
            return false;
    }
    return !text.isEmpty();
}

} // namespace

LocaleTag parseLocaleTag(const QString &identifier)
{
    LocaleTag tag;
    QString text = identifier.trimmed();
    // POSIX locale names carry an encoding and a modifier ("de_AT.UTF-8@euro") that are no
    // part of the language.
    if (const qsizetype at = text.indexOf(u'@'); at >= 0)
        text.truncate(at);
    if (const qsizetype dot = text.indexOf(u'.'); dot >= 0)
        text.truncate(dot);
    tag.identifier = text;

    const QStringList subtags = QString(text).replace(u'_', u'-').split(u'-');
    qsizetype next = 0;
    // A private-use or grandfathered start ("x-…", "i-…") and the root names ("und", "C",
    // "POSIX") name no language.
    const QString first = subtags.value(0);
    if (isAsciiLetters(first) && first.size() >= 2 && first.size() <= 3) {
        const QString lower = first.toLower();
        if (lower != u"und")
            tag.language = lower;
        next = 1;
    } else {
        return tag;
    }
    if (next < subtags.size() && subtags[next].size() == 4 && isAsciiLetters(subtags[next])) {
        const QString &script = subtags[next];
        tag.script = script.left(1).toUpper() + script.mid(1).toLower();
        ++next;
    }
    if (next < subtags.size()) {
        const QString &region = subtags[next];
        if ((region.size() == 2 && isAsciiLetters(region))
            || (region.size() == 3 && isAsciiDigits(region)))
            tag.region = region.toUpper();
    }
    return tag;
}

} // namespace veltrana
