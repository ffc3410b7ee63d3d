// Which route changes a change of the sound server's outputs means: the
// device in use going away (or its port) pauses, a new one does not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DesktopServices/OutputRoute.h"

namespace platform {
namespace {
using ::testing::ElementsAreArray;
using A = PortAvailability;

// Compares two snapshots of the outputs, before and after, and checks the list of reason numbers
// that routeChangesBetween returns for the pair. A snapshot is the name of the default device and
// the devices by name, each with its active port and the availability of its ports. In the cases
// below, 2 goes with losing what was in use and 1 with something new to play on. portless() gives
// a device without ports, so that only its coming and going can matter.
OutputDevice portless() { return {}; }
OutputDevice jack(const std::string& active, A headphones, A speaker = A::Unknown) {
  return {active, {{"analog-output-headphones", headphones}, {"analog-output-speaker", speaker}}};
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct Case {
  const char* name;
  const char* what;
  OutputRoute before, after;
  std::vector<std::uint64_t> reasons;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OutputRouteChanges : public ::testing::TestWithParam<Case> {};

TEST_P(OutputRouteChanges, Reasons) {
  const auto& c = GetParam();
  // The order counts too: where both happen, the loss comes before the new device, {2, 1}. An
  // empty list means that nothing is reported.
  EXPECT_THAT(routeChangesBetween(c.before, c.after), ElementsAreArray(c.reasons)) << c.what;
}

// "headphones" is in use and "speakers" idle. Cases that need the same devices with another
// default take only .devices from here.
const OutputRoute kTwoSinks{"headphones", {{"speakers", portless()}, {"headphones", portless()}}};
const OutputRoute kSpeakersOnly{"speakers", {{"speakers", portless()}}};
const OutputRoute kPlugged{"card", {{"card", jack("analog-output-headphones", A::Yes)}}};

// A loss is judged by what was in use before. In PulledAndSwitched the active port afterwards is
// the speaker, yet the result is 2 because the headphones port, active before, went from Yes to
// No. In DefaultRemovedBeforeNewDefault the default still names "headphones", so it is the missing
// device that counts, not a changed name. A new default alone reports nothing.
INSTANTIATE_TEST_SUITE_P(
    , OutputRouteChanges,
    ::testing::Values(
        Case{"Unchanged", "nothing changed", kTwoSinks, kTwoSinks, {}},
        Case{"DefaultRemoved", "the default sink was removed", kTwoSinks, kSpeakersOnly, {2}},
        Case{"DefaultRemovedBeforeNewDefault", "the default sink was removed before the server named a new default",
             kTwoSinks, {"headphones", {{"speakers", portless()}}}, {2}},
        Case{"UnusedRemoved", "a sink not in use was removed", {"speakers", kTwoSinks.devices}, kSpeakersOnly, {}},
        Case{"SinkAppeared", "a sink appeared", kSpeakersOnly, {"speakers", kTwoSinks.devices}, {1}},
        Case{"UserChoseAnother", "the user chose another default", kTwoSinks, {"speakers", kTwoSinks.devices}, {}},
        Case{"InUseWentAnotherCame", "the device in use went and another came", kTwoSinks,
             {"headset", {{"speakers", portless()}, {"headset", portless()}}}, {2, 1}},
        Case{"ActivePortUnavailable", "headphones pulled: the active port became unavailable", kPlugged,
             {"card", {{"card", jack("analog-output-headphones", A::No)}}}, {2}},
        Case{"PulledAndSwitched", "headphones pulled and the server switched to the speaker", kPlugged,
             {"card", {{"card", jack("analog-output-speaker", A::No)}}}, {2}},
        Case{"PortBecameAvailable", "headphones plugged in: a port became available",
             {"card", {{"card", jack("analog-output-speaker", A::No)}}}, kPlugged, {1}},
        Case{"UnknownPort", "a port of unknown state is not a new device",
             {"card", {{"card", jack("analog-output-speaker", A::No, A::Unknown)}}},
             {"card", {{"card", jack("analog-output-speaker", A::No, A::Unknown)}}}, {}},
        Case{"AlreadyUnavailable", "a port that was already unavailable is not lost again",
             {"card", {{"card", jack("analog-output-headphones", A::No)}}},
             {"card", {{"card", jack("analog-output-headphones", A::No)}}}, {}},
        Case{"NoDefaultBefore", "no default before: only what appeared counts", OutputRoute{"", {}}, kSpeakersOnly, {1}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
