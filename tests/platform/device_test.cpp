/*
 * Checks the device answers on a desktop: screen density, fixed values for missing hardware, the
 * machine name and the network type, and then the reachability probe under the network type.
 * System facts are replaced through two test hooks, one for the system names and one for the
 * routing table paths. Both hooks are process-wide, so a test that sets one resets it before it
 * ends. Probes also depend on the autorelease pool, which the tests clear to show what survives
 * it.
 */
#include "kelvo/platform/Device.h"

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/platform/Reachability.h"
#include "kelvo/platform/linux/process_info.h"
#include "kelvo/platform/linux/reachability.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/un.h>

#include <string>

using kelvo::Device;
using kelvo::Reachability;

namespace {

std::string table(const char *name) {
    return std::string(KELVO_TEST_DATA_DIR) + "/routes/" + name;
}

// Stands in for the system's own names, with a machine name that differs from the one on a typical
// x86 test machine.
bool armNames(kelvo::platform::process_info::SystemNames &names) {
    names.release = "6.1.0";
    names.machine = "aarch64";
    return true;
}

} // namespace

TEST(Device, DensityIsPointWidthOverMillimetreWidthTimes25_4) {
    // The result is cut, not rounded: 1440 / 286 * 25.4 is about 127.9 and gives 127.
    EXPECT_EQ(Device::dpiForScreen(1440, 286), 127);
    EXPECT_EQ(Device::dpiForScreen(1280, 325), 100);
    // A zero width in millimetres would be a division by zero, so it gives 0 for an unknown
    // density.
    EXPECT_EQ(Device::dpiForScreen(1920, 0), 0) << "no physical size";
    EXPECT_EQ(Device::dpiForScreen(0, 300), 0);
    // Without a window there is no monitor to ask.
    EXPECT_EQ(Device::getDPI(), 0);
}

TEST(Device, FixedDesktopAnswers) {
    EXPECT_FLOAT_EQ(Device::getBatteryLevel(), 1.0f);
    EXPECT_EQ(Device::getDeviceRotation(), 0);
    const auto edge = Device::getSafeAreaEdge();
    EXPECT_EQ(edge.x + edge.y + edge.z + edge.w, 0.0f);
    const auto &motion = Device::getDeviceMotionValue();
    // Both calls must return the same object, so a caller may keep the reference.
    EXPECT_EQ(&motion, &Device::getDeviceMotionValue());
    EXPECT_EQ(motion.accelerationX + motion.accelerationIncludingGravityZ + motion.rotationRateGamma, 0.0f);
    // These calls have no result to check; they only have to be callable on a desktop.
    Device::setAccelerometerEnabled(true);
    Device::setAccelerometerInterval(0.5f);
    Device::setKeepScreenOn(true);
    Device::vibrate(1.0f);
}

TEST(Device, ModelIsTheMachineName) {
    kelvo::platform::process_info::setSystemNamesReaderForTesting(&armNames);
    EXPECT_EQ(Device::getDeviceModel(), "aarch64");
    // Null brings back the real reader, whose answer varies by machine and is therefore only
    // checked for being non-empty.
    kelvo::platform::process_info::setSystemNamesReaderForTesting(nullptr);
    EXPECT_FALSE(Device::getDeviceModel().empty());
}

TEST(Device, NetworkTypeFollowsTheDefaultRoute) {
    namespace rc = kelvo::platform::reachability;
    rc::setRouteTablesForTesting(table("ipv4-default"), table("ipv6-unreachable-only"));
    EXPECT_EQ(Device::getNetworkType(), 1);
    // A route to the local subnet is not enough for type 1: a default route is needed, from either
    // the IPv4 or the IPv6 table.
    rc::setRouteTablesForTesting(table("ipv4-lan-only"), table("ipv6-unreachable-only"));
    EXPECT_EQ(Device::getNetworkType(), 0);
    rc::setRouteTablesForTesting(table("ipv4-empty"), table("ipv6-default"));
    EXPECT_EQ(Device::getNetworkType(), 1);
    rc::setRouteTablesForTesting("", "");
    // The probe outlives the frame's pool.
    kelvo::ReleasePoolStack::getInstance()->currentPool()->clear();
    // Asked again after the pool was cleared, so a probe owned only by the pool would be gone by
    // now. Either answer passes because it depends on the machine.
    const int real = Device::getNetworkType();
    EXPECT_TRUE(real == 0 || real == 1);
}

TEST(ReachabilityProbe, OnlyIPv4AndIPv6AddressesMakeAProbe) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    EXPECT_NE(Reachability::fromAddress(reinterpret_cast<sockaddr *>(&ipv4), sizeof ipv4), nullptr);
    // The length is checked against the family's own structure: one byte short is refused.
    EXPECT_EQ(Reachability::fromAddress(reinterpret_cast<sockaddr *>(&ipv4), sizeof ipv4 - 1), nullptr);
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    EXPECT_NE(Reachability::fromAddress(reinterpret_cast<sockaddr *>(&ipv6), sizeof ipv6), nullptr);
    // An IPv4 length is too short for an IPv6 address, although the family itself is accepted.
    EXPECT_EQ(Reachability::fromAddress(reinterpret_cast<sockaddr *>(&ipv6), sizeof ipv4), nullptr);
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    // The full length is given here, so it is the family that is refused.
    EXPECT_EQ(Reachability::fromAddress(reinterpret_cast<sockaddr *>(&local), sizeof local), nullptr);
    EXPECT_EQ(Reachability::fromAddress(nullptr, 0), nullptr);

    Reachability *any = Reachability::forAnyAddress();
    ASSERT_NE(any, nullptr);
    kelvo::platform::reachability::setRouteTablesForTesting(table("ipv4-default"), table("ipv6-unreachable-only"));
    // The same probe gives a new answer once the tables change, so the status is worked out at
    // each call and not stored at creation.
    EXPECT_EQ(any->currentStatus(), Reachability::ReachableViaLocalNetwork);
    kelvo::platform::reachability::setRouteTablesForTesting(table("ipv4-empty"), table("ipv6-unreachable-only"));
    EXPECT_EQ(any->currentStatus(), Reachability::NotReachable);
    kelvo::platform::reachability::setRouteTablesForTesting("", "");
    // Cleared only after the last use of the probe, which the test never releases itself.
    kelvo::ReleasePoolStack::getInstance()->currentPool()->clear();
}
