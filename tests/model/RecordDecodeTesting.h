#pragma once

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

namespace veltrana::decodetesting {

inline QJsonObject parsedObject(const char *text)
{
    return json::parseObject(QByteArray(text), QStringLiteral("fixture"));
}

// Decoding `text` must fail, and the error must name the offending key.
template <typename Record>
void expectDecodeFailsAt(const char *text, const char *path)
{
    try {
        (void)Record::fromJson(parsedObject(text));
        ADD_FAILURE() << text << " decoded";
    } catch (const JSONDecodeError &error) {
        EXPECT_EQ(error.path(), QString::fromUtf8(path)) << text;
    }
}

} // namespace veltrana::decodetesting
