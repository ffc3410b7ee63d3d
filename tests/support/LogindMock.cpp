/*
 * Builds a private system bus in a temporary folder, puts the logind mock on it and keeps a client
 * connection of its own for asking and steering the mock. The constructor goes step by step, as
 * each needs the one before: socket file, mock, connection, then the mock's name on the bus. It
 * returns early when a step fails, with ok() still false. Without a connection, inhibitors() is
 * empty and emitPrepareForSleep() returns false.
 */
#include "tests/support/LogindMock.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/TestHome.h"

namespace tavro::testing {
namespace {
constexpr char kPython[] = "/usr/bin/python3";  // Debian's, where dbusmock is installed

bool waitFor(const std::function<bool()>& probe, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The clock is checked before the probe, so a limit of 0 never calls it.
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}
}  // namespace

LogindMock::LogindMock() : dir_(makeTemporaryDirectory("tavro-system-bus")) {
  if (!onPath("dbus-daemon") || ::access(kPython, X_OK) != 0) return;
  writeFile(dir_ + "/system.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>unix:path=" + dir_ + "/system_bus_socket</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  bus_ = SandboxProcess({"dbus-daemon", "--config-file=" + dir_ + "/system.conf", "--nofork", "--nopidfile"}, {},
                        dir_ + "/dbus-daemon.log");
  // The daemon creates the socket file when it begins to listen; the mock and the client could not
  // connect earlier.
  if (!waitFor([&] { return ::access((dir_ + "/system_bus_socket").c_str(), F_OK) == 0; }, 10)) return;
  logind_ = SandboxProcess({kPython, "-m", "dbusmock", "--system", "--template", "logind"}, clientEnvironment(),
                           dir_ + "/logind.log");
  // A connection to this address alone, not the process's shared system bus. The message bus flag
  // makes GLib send the opening Hello, without which a bus refuses further calls.
  client_ = g_dbus_connection_new_for_address_sync(
      address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!client_) return;
  ok_ = waitFor(
      [&] {
        // The daemon itself answers this, so it works before the mock is up. An error or a
        // time-out of one second counts as "not yet" and is tried again.
        GVariant* owner = g_dbus_connection_call_sync(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", "org.freedesktop.login1"),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                                                      nullptr);
        gboolean has = FALSE;
        if (owner) {
          g_variant_get(owner, "(b)", &has);
          g_variant_unref(owner);
        }
        return has == TRUE;
      },
      20);
}

LogindMock::~LogindMock() {
  // Taken down in the reverse order of the start: the client, the mock, then the bus both talk
  // through.
  if (client_) {
    g_dbus_connection_close_sync(client_, nullptr, nullptr);
    g_object_unref(client_);
  }
  logind_.stop();
  bus_.stop();
}

std::vector<Inhibitor> LogindMock::inhibitors() {
  std::vector<Inhibitor> out;
  if (!client_) return out;
  GVariant* reply = g_dbus_connection_call_sync(client_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager", "ListInhibitors", nullptr,
                                                G_VARIANT_TYPE("(a(ssssuu))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                nullptr);
  if (!reply) return out;
  GVariantIter* items = nullptr;
  g_variant_get(reply, "(a(ssssuu))", &items);
  const gchar *what, *who, *why, *mode;
  guint32 uid, pid;
  // The "&s" strings point into the reply, so they are copied into the Inhibitor before the reply
  // is released. The user and process ids are read only because the format must match the type.
  while (g_variant_iter_loop(items, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
    out.push_back({what, who, why, mode});
  g_variant_iter_free(items);
  g_variant_unref(reply);
  return out;
}

bool LogindMock::emitPrepareForSleep(bool goingToSleep) {
  if (!client_) return false;
  // The mock takes a signal's arguments as an array of variants, here one holding the boolean,
  // described by the signature "b". The new values are floating and are taken over by the call, so
  // only the reply is released.
  GVariant* arguments = g_variant_new_variant(g_variant_new_boolean(goingToSleep));
  GVariant* reply = g_dbus_connection_call_sync(
      client_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "EmitSignal",
      g_variant_new("(sss@av)", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                    g_variant_new_array(G_VARIANT_TYPE_VARIANT, &arguments, 1)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace tavro::testing
