/*
 * Looks for a usable VAAPI driver by trying the DRM render nodes one after another and handing
 * back the first whose display initialises, or null when none does. The object returned owns the
 * node's descriptor and the display, and puts each question about profiles, entrypoints and
 * surface formats to libva afresh. A query that fails comes back as an empty list or no value, so
 * callers see it as "not supported".
 */
#include "VeltranaPhone/media/HardwareDecodeProfiles.h"

#include <QDir>

#include <va/va.h>
#include <va/va_drm.h>

#include <fcntl.h>
#include <unistd.h>

namespace veltrana {

namespace {

void silence(void *, const char *) {}

// One initialised VAAPI display over an open render node; both go with it.
class SystemVaapiDriver final : public VaapiDriver
{
public:
    SystemVaapiDriver(QString node, int fd, VADisplay display) : m_node(std::move(node)), m_fd(fd), m_display(display) {}
    ~SystemVaapiDriver() override
    {
        // The display goes first, while the descriptor it works through is still open.
        vaTerminate(m_display);
        ::close(m_fd);
    }
    // A copy would terminate the same display and close the same descriptor a second time.
    SystemVaapiDriver(const SystemVaapiDriver &) = delete;
    SystemVaapiDriver &operator=(const SystemVaapiDriver &) = delete;

    [[nodiscard]] QString name() const override
    {
        const char *vendor = vaQueryVendorString(m_display);
        return m_node + QStringLiteral(", ") + QString::fromUtf8(vendor ? vendor : "unknown driver");
    }

    [[nodiscard]] std::vector<int> profiles() override
    {
        // libva writes into an array the caller sizes by the driver's maximum; a negative maximum
        // becomes 0 and ends as an empty result.
        std::vector<VAProfile> list(std::size_t(std::max(vaMaxNumProfiles(m_display), 0)));
        int count = 0;
        if (list.empty() || vaQueryConfigProfiles(m_display, list.data(), &count) != VA_STATUS_SUCCESS)
            return {};
        // Only the entries libva filled are returned: with room for 20 and a count of 7, the first
        // 7.
        return {list.begin(), list.begin() + std::clamp(count, 0, int(list.size()))};
    }

    [[nodiscard]] std::vector<int> entrypoints(int profile) override
    {
        std::vector<VAEntrypoint> list(std::size_t(std::max(vaMaxNumEntrypoints(m_display), 0)));
        int count = 0;
        if (list.empty()
            || vaQueryConfigEntrypoints(m_display, VAProfile(profile), list.data(), &count) != VA_STATUS_SUCCESS)
            return {};
        return {list.begin(), list.begin() + std::clamp(count, 0, int(list.size()))};
    }

    [[nodiscard]] std::optional<std::uint32_t> decodeRenderTargetFormats(int profile) override
    {
        VAConfigAttrib attribute{VAConfigAttribRTFormat, 0};
        // The call can succeed and still mark this one attribute as unsupported, so both results
        // are tested.
        if (vaGetConfigAttributes(m_display, VAProfile(profile), VAEntrypointVLD, &attribute, 1) != VA_STATUS_SUCCESS
            || attribute.value == VA_ATTRIB_NOT_SUPPORTED)
            return std::nullopt;
        // A bit mask of VA_RT_FORMAT flags, not a single format.
        return attribute.value;
    }

private:
    QString m_node;
    int m_fd;
    VADisplay m_display;
};

} // namespace

std::unique_ptr<VaapiDriver> openSystemVaapiDriver()
{
    // Device nodes are not regular files, so QDir::System is needed to list them. Name order makes
    // the choice repeatable: renderD128 is tried before renderD129.
    const QStringList nodes = QDir(QStringLiteral("/dev/dri"))
                                  .entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files, QDir::Name);
    for (const QString &node : nodes) {
        const QString path = QStringLiteral("/dev/dri/") + node;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        VADisplay display = vaGetDisplayDRM(fd);
        if (!display) {
            ::close(fd);
            continue;
        }
        // libva's banner and a missing driver's complaint go to stderr otherwise.
        vaSetInfoCallback(display, &silence, nullptr);
        vaSetErrorCallback(display, &silence, nullptr);
        int major = 0, minor = 0;
        if (vaInitialize(display, &major, &minor) != VA_STATUS_SUCCESS) {
            // The display handle exists even though initialisation failed, and vaTerminate
            // releases it.
            vaTerminate(display);
            ::close(fd);
            continue;
        }
        return std::make_unique<SystemVaapiDriver>(path, fd, display);
    }
    return nullptr;
}

} // namespace veltrana
