/*
 * Expands placeholders in one left-to-right pass over the format and copies everything else
 * through. A placeholder is scanned in a fixed order: position, precision, length modifiers,
 * conversion letter. integerOf and numberOf decide whether an argument suits a numeric conversion;
 * when they give nothing, the argument's own text is used.
 */
#include "VeltranaPhone/localization/PrintfFormat.h"

#include <QLocale>

#include <cmath>
#include <optional>

namespace veltrana {
namespace {

// A floating-point value counts as an integer only if it is whole: 3.0 gives 3, while 3.5 gives
// nothing and is printed as its text.
std::optional<qlonglong> integerOf(const QVariant &value)
{
    bool ok = false;
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        // The bound keeps the cast within the range of qlonglong; casting a double beyond that
        // range is undefined.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.0e18)
            return static_cast<qlonglong>(d);
        return std::nullopt;
    }
    // QVariant would turn true into 1; refusing it makes "%d" print "true".
    if (value.typeId() == QMetaType::Bool)
        return std::nullopt;
    const qlonglong n = value.toLongLong(&ok);
    if (ok)
        return n;
    return std::nullopt;
}

std::optional<double> numberOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    const double d = value.toDouble(&ok);
    if (ok && std::isfinite(d))
        return d;
    return std::nullopt;
}

} // namespace

QString formatPrintf(const QString &format, const QVariantList &args)
{
    QString out;
    out.reserve(format.size() + 16);
    qsizetype next = 0; // the argument a placeholder without a position takes
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format.at(i);
        if (c != u'%') {
            out.append(c);
            continue;
        }
        const qsizetype start = i;
        qsizetype j = i + 1;
        if (j < n && format.at(j) == u'%') {
            out.append(u'%');
            i = j;
            continue;
        }
        // Optional "N$".
        std::optional<qsizetype> position;
        // Scans ahead without moving j, because digits count as a position only if '$' follows. In
        // "%5d" none does, so '5' is taken as an unknown conversion and the text stays as written.
        // The limit on number keeps a long run of digits from overflowing it.
        qsizetype k = j;
        qsizetype number = 0;
        while (k < n && format.at(k).isDigit() && number < 1000)
            number = number * 10 + format.at(k++).digitValue();
        if (k > j && k < n && format.at(k) == u'$' && number > 0) {
            position = number - 1;
            j = k + 1;
        }
        // Optional ".N" precision.
        std::optional<int> precision;
        if (j < n && format.at(j) == u'.') {
            qsizetype p = j + 1;
            int digits = 0;
            while (p < n && format.at(p).isDigit() && digits < 2)
                digits = digits * 10 + format.at(p++).digitValue();
            if (p > j + 1) {
                precision = digits;
                j = p;
            }
        }
        // Optional length modifiers.
        while (j < n && (format.at(j) == u'l' || format.at(j) == u'h' || format.at(j) == u'q'))
            ++j;
        // The text ended inside a placeholder, as in "50%": what is left is copied as it stands.
        if (j >= n) {
            out.append(QStringView(format).mid(start));
            break;
        }
        const QChar conversion = format.at(j);
        const bool known = conversion == u'd' || conversion == u'i' || conversion == u'u' || conversion == u'@' ||
                           conversion == u's' || conversion == u'f';
        const QStringView written = QStringView(format).mid(start, j - start + 1);
        if (!known) {
            out.append(written);
            i = j;
            continue;
        }
        // Explicit positions do not move the running counter: "%2$@ %@" takes args[1] and then
        // args[0].
        const qsizetype index = position.value_or(next);
        if (!position)
            ++next;
        i = j;
        // "%d of %d" with the single argument 3 gives "3 of %d".
        if (index < 0 || index >= args.size()) {
            out.append(written);
            continue;
        }
        const QVariant &value = args.at(index);
        if (conversion == u'@' || conversion == u's') {
            out.append(value.toString());
        } else if (conversion == u'f') {
            if (const auto d = numberOf(value))
                out.append(QString::number(*d, 'f', precision.value_or(6)));
            else
                out.append(value.toString());
        } else if (const auto integer = integerOf(value)) {
            out.append(QString::number(*integer));
        } else {
            out.append(value.toString());
        }
    }
    return out;
}

} // namespace veltrana
