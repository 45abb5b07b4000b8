/*
 * Checks how a configuration resolves, reads and refuses a certificate file named in its settings.
 * The fixture writes files into a temporary folder, then an INI file holding the setting, and
 * reads the configuration back from it. Parsing waits until trustedCertificates() is called, so
 * loading succeeds even when the named file is missing and the typed error comes from that later
 * call.
 */
#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"
#include "VeltranaPhone/gfn/auth/GFNAuthConfigurationError.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// A self-signed authority of no one's: only its parsing matters here.
const char *const authorityPEM = R"(-----BEGIN CERTIFICATE-----
MIIBmzCCAUGgAwIBAgIUaSSn9cjBhS9nSJR39GTLamhOkDowCgYIKoZIzj0EAwIw
IjEgMB4GA1UEAwwXVmVsdHJhbmEgVGVzdCBBdXRob3JpdHkwIBcNMjYxMjE1MDcx
NTQzWhgPMjEyNjExMjEwNzE1NDNaMCIxIDAeBgNVBAMMF1ZlbHRyYW5hIFRlc3Qg
QXV0aG9yaXR5MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEQCJ22FSp0DgY8OI2
IhVGlFmTkX0KdzOES1LEyp8jJoAEFUBRLNm+sRQSyWJDq7ILP2ESLZRNDTVx4vj3
UkbJ0KNTMFEwHQYDVR0OBBYEFAGnTUhbRDVRM5/s4toCZU4EGrQYMB8GA1UdIwQY
MBaAFAGnTUhbRDVRM5/s4toCZU4EGrQYMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZI
zj0EAwIDSAAwRQIgWYd1hC8KAINdh9YuQIQLQzyx69625nzOoyvZ//XwnuICIQCI
m3fL4R56kMiFItZ1cf6nf8w/gvBhBbGTUjPpNkJ3Tw==
-----END CERTIFICATE-----
)";

class TrustedCertificatesSetting : public ::testing::Test
{
protected:
    QString write(const QString &name, const QByteArray &contents)
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        // The file is closed and flushed as it goes out of scope here, so its contents are on disk
        // before the caller uses the path.
        return file.fileName();
    }

    GFNAuthConfiguration load(const QString &value)
    {
        const QString path = folder.filePath(QStringLiteral("gfn-auth.ini"));
        {
            // The inner scope matters: the destructor of QSettings writes pending values to disk,
            // and without it the read below could find no file or the value of an earlier call.
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("GFNAuth/trustedCertificatesFile"), value);
        }
        return GFNAuthConfiguration::fromSettingsFile(path);
    }

    // GoogleTest makes a new fixture for each test, so the folder starts empty and is deleted with
    // the fixture.
    QTemporaryDir folder;
};

TEST_F(TrustedCertificatesSetting, NamesAFileBesideTheSettingsOrAnywhere)
{
    const QString absolute = write(QStringLiteral("authority.pem"), authorityPEM);
    for (const QString &value : {QStringLiteral("authority.pem"), absolute}) {
        const GFNAuthConfiguration configuration = load(value);
        // A relative name is resolved against the folder of the settings file, so both spellings
        // end at the same absolute path.
        EXPECT_EQ(configuration.trustedCertificatesFile, absolute) << value.toStdString();
        const QList<QSslCertificate> certificates = configuration.trustedCertificates();
        ASSERT_EQ(certificates.size(), 1);
        EXPECT_EQ(certificates.front().subjectInfo(QSslCertificate::CommonName),
                  QStringList{QStringLiteral("Veltrana Test Authority")});
    }
}

TEST_F(TrustedCertificatesSetting, NoneByDefaultOrWhenLeftEmpty)
{
    EXPECT_TRUE(GFNAuthConfiguration().trustedCertificates().isEmpty());
    const GFNAuthConfiguration configuration = load(QString());
    EXPECT_TRUE(configuration.trustedCertificatesFile.isEmpty());
    EXPECT_TRUE(configuration.trustedCertificates().isEmpty());
}

TEST_F(TrustedCertificatesSetting, AFileThatCannotServeIsATypedError)
{
    // Cutting the PEM text at 200 bytes keeps its BEGIN line but loses the END line, so that file
    // can be read yet holds no complete certificate and gives the same kind of error as plain
    // text.
    const struct
    {
        const char *label;
        QString value;
        GFNAuthConfigurationError::Kind kind;
    } cases[] = {
        {"missing", QStringLiteral("nowhere.pem"), GFNAuthConfigurationError::Kind::unreadableCertificates},
        {"not PEM", write(QStringLiteral("notes.txt"), "not a certificate\n"), GFNAuthConfigurationError::Kind::noCertificates},
        {"truncated", write(QStringLiteral("cut.pem"), QByteArray(authorityPEM).left(200)),
         GFNAuthConfigurationError::Kind::noCertificates},
    };
    for (const auto &c : cases) {
        const GFNAuthConfiguration configuration = load(c.value);
        try {
            (void)configuration.trustedCertificates();
            ADD_FAILURE() << c.label << ": no error";
        } catch (const GFNAuthConfigurationError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.label;
            // The error carries the resolved path, not the text of the setting: nowhere.pem is
            // reported inside the temporary folder.
            EXPECT_EQ(error.path(), configuration.trustedCertificatesFile) << c.label;
        }
    }
}

} // namespace
} // namespace veltrana
