// The Windows build: no device layer yet (an ASCOM or Alpaca link takes this
// file's place); every tool says so in words instead of failing later.
#include "mount/mount_link.h"

namespace {

const char* const kNotYet = "the mount link is not available yet on Windows";

class NoMountLink : public MountLink {
  public:
    void connect(const MountAddress&, Seconds) override { throw MountError(kNotYet); }
    MountStatus status() override { throw MountError(kNotYet); }
    std::optional<MountSite> site() override { return std::nullopt; }
    void sync(double, double) override { throw MountError(kNotYet); }
    void slew(double, double) override { throw MountError(kNotYet); }
    MountStatus waitForSlew(Seconds, const StopRequest&, const Progress&) override {
        throw MountError(kNotYet);
    }
    void abort() noexcept override {}
    bool connected() const override { return false; }
};

} // namespace

std::unique_ptr<MountLink> makeMountLink() {
    return std::make_unique<NoMountLink>();
}
bool mountLinkAvailable() {
    return false;
}
