// The PulseAudio binding against servers that are not there or do not answer: the player's window
// waits while the device opens, so both must end in "no device" within a few seconds.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "support/test_support.h"
#include "sys/audio/audio_device.h"

namespace {

using namespace std::chrono_literals;

// Points libpulse at another server address for the life of the object.
class ServerAddress {
public:
    explicit ServerAddress(const std::string& address) {
        if (const char* old = std::getenv("PULSE_SERVER")) old_ = old;
        setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~ServerAddress() {
        if (old_)
            setenv("PULSE_SERVER", old_->c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }

private:
    std::optional<std::string> old_;
};

// The time default_output_device() takes, and whether it found a device.
std::pair<std::chrono::steady_clock::duration, bool> look_for_device() {
    const auto start = std::chrono::steady_clock::now();
    auto device = skiffdeck::sys::pulse_audio_host()->default_output_device();
    return {std::chrono::steady_clock::now() - start, device != nullptr};
}

TEST(PulseAudioDevice, NoServerMeansNoDeviceAtOnce) {
    test_support::TempDir dir;
    ServerAddress address("unix:" + dir.file("nobody-here"));
    auto [took, found] = look_for_device();
    EXPECT_FALSE(found);
    EXPECT_LT(took, 3s);
}

TEST(PulseAudioDevice, AServerThatNeverAnswersMeansNoDeviceWithinTheLimit) {
    test_support::TempDir dir;
    const std::string path = dir.file("silent.sock");
    // Listens, so the connection is made, but never reads or answers.
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    orrisong::log::Capture log;
    ServerAddress address("unix:" + path);
    auto [took, found] = look_for_device();
    close(listener);
    EXPECT_FALSE(found);
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(log.count("the sound server did not answer"), 1u);
}

}  // namespace
