#include "App/memory/TavroMemoryProbe.h"

#include "Darwin/Memory.h"
#include "Foundation/MainThread.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UserDefaults.h"
#include "UIKit/UIApplication.h"

namespace tavro {
using namespace platform;

namespace {
// The switch is off only for a stored boolean false or a number equal to 0,
// which the platform's number-to-boolean bridging reads as false. Texts,
// arrays, dictionaries, null, true, other numbers and an absent key leave the
// probe on: nothing but a deliberate "no" silences it.
bool switchSaysOff(const std::optional<Value>& stored) {
  if (!stored) return false;
  if (stored->isBoolean()) return !stored->boolean();
  if (stored->isNumber()) return stored->number() == 0;
  return false;
}
}  // namespace

void TavroMemoryProbe::recordMode(bool nativeExtras) {
  record(std::string("mode nativeExtras=") + (nativeExtras ? "ON" : "OFF (TAVRO_NO_NATIVE=1)"));
}

void TavroMemoryProbe::start() {
  TAVRO_ASSERT_MAIN_THREAD();
  if (timer) return;
  if (switchSaysOff(UserDefaults::standardUserDefaults().objectForKey(kMemoryProbeSwitchKey))) return;
  std::weak_ptr<TavroMemoryProbe> weak = weak_from_this();
  NotificationCenter::defaultCenter().addObserver(UIApplicationDidReceiveMemoryWarningNotification, nullptr,
                                                  [weak](const Notification&) {
                                                    if (auto probe = weak.lock()) probe->handleWarning();
                                                  });
  timer = Timer::scheduledTimerWithTimeInterval(kMemorySampleInterval, true, [weak](Timer&) {
    if (auto probe = weak.lock()) probe->sample("tick");
  });
  sample("start");
}

void TavroMemoryProbe::sample(const std::string& reason) {
  task_vm_info info;
  long long phys = task_info_vm(info) ? static_cast<long long>(info.phys_footprint >> 20) : -1;
  auto available = static_cast<unsigned long long>(os_proc_available_memory() / 1048576);
  record("mem " + reason + " phys=" + std::to_string(phys) + "MB available=" + std::to_string(available) + "MB");
}

void TavroMemoryProbe::handleWarning() { sample("MEMORY-WARNING"); }

}  // namespace tavro
