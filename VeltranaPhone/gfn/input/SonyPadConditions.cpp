/*
 * Reads two inputs for the Sony pad decision: the game's controller types and a mask from the
 * session description. Missing input gives false or 0, so neither function needs the caller to
 * check for it first.
 */
#include "VeltranaPhone/gfn/input/SonyPadConditions.h"

#include <QRegularExpression>

namespace veltrana {

bool supportsDualShockController(const std::optional<QStringList> &controllerTypes)
{
    return controllerTypes
        && (controllerTypes->contains(QStringLiteral("GAMEPAD"))
            || controllerTypes->contains(QStringLiteral("DUALSHOCK4_GAMEPAD")));
}

std::uint32_t parseServerHIDDeviceMask(const std::optional<QString> &sessionDescription)
{
    if (!sessionDescription)
        return 0;
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
    static const QString prefixes[] = {QStringLiteral("a=ri.hidDeviceMask:"),
                                       QStringLiteral("a=x-nv-ri.hidDeviceMask:")};
    for (const QString &line : sessionDescription->split(lineBreaks, Qt::SkipEmptyParts)) {
        // The first line with either prefix settles the result; if its value is malformed, 0 is
        // returned and later lines are not tried.
        for (const QString &prefix : prefixes) {
            if (!line.startsWith(prefix))
                continue;
            QString value = line.mid(prefix.size()).trimmed();
            int base = 10;
            if (value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
                value = value.mid(2);
                base = 16;
            } else if (value.startsWith(QLatin1Char('+'))) {
                value = value.mid(1);
            }
            // toUInt alone would take blanks and signs inside the digits.
            static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]+$"));
            static const QRegularExpression decimalDigits(QStringLiteral("^[0-9]+$"));
            // A bare "0x" leaves no digits and gives 0, as does "+0x4", whose remaining "0x4" is
            // not decimal.
            if (!(base == 16 ? hexDigits : decimalDigits).match(value).hasMatch())
                return 0;
            bool ok = false;
            const uint parsed = value.toUInt(&ok, base);
            // Digits alone do not guarantee a fit: 4294967296 overflows 32 bits and gives 0.
            return ok ? std::uint32_t(parsed) : 0;
        }
    }
    return 0;
}

} // namespace veltrana
