// A link to no mount: every call that needs the mount throws MountError
// with the reason, so each tool says it in words instead of failing later.
#pragma once

#include "mount/mount_link.h"

#include <utility>

class UnavailableMountLink : public MountLink {
  public:
    explicit UnavailableMountLink(std::string why) : why_(std::move(why)) {}
    void connect(const MountAddress&, Seconds, const StopRequest&) override {
        throw MountError(why_);
    }
    MountStatus status() override { throw MountError(why_); }
    std::optional<MountSite> site() override { return std::nullopt; }
    void sync(double, double) override { throw MountError(why_); }
    void slew(double, double) override { throw MountError(why_); }
    MountStatus waitForSlew(Seconds, const StopRequest&, const Progress&) override {
        throw MountError(why_);
    }
    bool abort() noexcept override { return false; }
    bool connected() const override { return false; }

  private:
    std::string why_;
};
