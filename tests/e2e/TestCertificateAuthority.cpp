/*
 * Builds a small certificate chain by running the openssl command line in a temporary folder, then
 * loads the results into Qt objects. The constructor does all the work in a fixed order: a
 * self-signed CA, a server key with its signing request, and the signature that joins them, each
 * step reading files the earlier ones left. Any failure throws, so a constructed object holds a
 * readable CA, server certificate and key. The CA file's path is valid only while the object
 * lives, since the folder goes with it.
 */
#include "tests/e2e/TestCertificateAuthority.h"

#include <QFile>
#include <QProcess>

namespace veltrana::e2e {

namespace {

// Applies to each wait separately, for starting and for finishing, in each openssl run.
constexpr int opensslTimeoutMs = 20000;

// Blocks until openssl ends. Arguments go to the process as a list without a shell, so the spaces
// in the CA's subject need no quoting.
void runOpenssl(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    // Makes the bare file names in the arguments resolve inside the temporary folder.
    process.setWorkingDirectory(folder);
    // openssl reports errors on stderr; merging puts that text into the exception below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(opensslTimeoutMs))
        throw CertificateAuthorityError("openssl cannot be started: install the openssl package");
    if (!process.waitForFinished(opensslTimeoutMs)) {
        process.kill();
        // Gives the killed process a moment to end before QProcess is destroyed.
        process.waitForFinished(1000);
        throw CertificateAuthorityError("openssl did not finish in time");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw CertificateAuthorityError("openssl failed: " + process.readAll().toStdString());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CertificateAuthorityError("missing " + path.toStdString());
    return file.readAll();
}

} // namespace

// If a later step throws, the already built m_folder member is still destroyed, which removes the
// folder and any keys in it.
TestCertificateAuthority::TestCertificateAuthority() : m_folder(std::make_unique<QTemporaryDir>())
{
    if (!m_folder->isValid())
        throw CertificateAuthorityError("no temporary folder for the test CA");
    const QString folder = m_folder->path();
    // Shared by both key pairs. `-nodes` leaves the private keys unencrypted, so openssl asks for
    // no passphrase and Qt can load the key without one.
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // With `-x509`, req writes a self-signed certificate instead of a request. The two extensions
    // mark it as a CA that may sign certificates.
    runOpenssl(folder, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                           + QStringList{QStringLiteral("-keyout"), QStringLiteral("test-only-ca.key"),
                                         QStringLiteral("-out"), QStringLiteral("test-only-ca.pem"),
                                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                         QStringLiteral("/CN=Veltrana test-only CA"), QStringLiteral("-addext"),
                                         QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                         QStringLiteral("-addext"),
                                         QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    // Without `-x509` this yields only a key and a request; the CA signs it below.
    runOpenssl(folder, QStringList{QStringLiteral("req")} + ecKey
                           + QStringList{QStringLiteral("-keyout"), QStringLiteral("test-only-server.key"),
                                         QStringLiteral("-out"), QStringLiteral("test-only-server.csr"),
                                         QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    QFile extensions(m_folder->filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly))
        throw CertificateAuthorityError("cannot write the certificate extensions");
    // Clients match the host against these alternative names, and an address needs an IP entry,
    // not a DNS one.
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n");
    // Flushes the text to disk before openssl reads the file.
    extensions.close();
    runOpenssl(folder, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        QStringLiteral("test-only-server.csr"), QStringLiteral("-CA"), QStringLiteral("test-only-ca.pem"),
                        QStringLiteral("-CAkey"), QStringLiteral("test-only-ca.key"), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-out"), QStringLiteral("test-only-server.pem"), QStringLiteral("-days"),
                        QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});
    // The CA's key has signed all it will ever sign.
    QFile::remove(m_folder->filePath(QStringLiteral("test-only-ca.key")));

    m_trustStore = QSslCertificate::fromData(readFile(caCertificatePath()));
    m_serverCertificate = QSslCertificate(readFile(m_folder->filePath(QStringLiteral("test-only-server.pem"))));
    // QSslKey does not detect the algorithm, so it must agree with the `ec` key requested above.
    m_serverKey = QSslKey(readFile(m_folder->filePath(QStringLiteral("test-only-server.key"))), QSsl::Ec);
    // Qt's parsers return empty or null objects on bad input rather than throwing.
    if (m_trustStore.isEmpty() || m_serverCertificate.isNull() || m_serverKey.isNull())
        throw CertificateAuthorityError("openssl wrote certificates Qt cannot read");
}

QString TestCertificateAuthority::caCertificatePath() const
{
    return m_folder->filePath(QStringLiteral("test-only-ca.pem"));
}

QSslConfiguration TestCertificateAuthority::serverConfiguration() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(m_serverCertificate);
    tls.setPrivateKey(m_serverKey);
    // The server asks connecting clients for no certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

} // namespace veltrana::e2e
