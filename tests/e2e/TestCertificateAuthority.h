#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace veltrana::e2e {

class CertificateAuthorityError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A throw-away certificate authority made with openssl when the fake service starts, and the
// server certificate it signs for 127.0.0.1 and "localhost". Test-only: the CA's key lives in a
// temporary folder that is removed with this object, so nothing outside one run can trust it.
class TestCertificateAuthority
{
public:
    // Throws CertificateAuthorityError when openssl is missing, fails or takes over 20 s.
    TestCertificateAuthority();

    // The CA certificate in PEM, the file a client is told to trust.
    [[nodiscard]] QString caCertificatePath() const;
    [[nodiscard]] const QList<QSslCertificate> &trustStore() const { return m_trustStore; }
    // What the fake's TLS servers present.
    [[nodiscard]] QSslConfiguration serverConfiguration() const;

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QList<QSslCertificate> m_trustStore;
    QSslCertificate m_serverCertificate;
    QSslKey m_serverKey;
};

} // namespace veltrana::e2e
