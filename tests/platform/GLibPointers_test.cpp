// The owners of GLib's allocations: each reference and each allocation is
// given back exactly once, whichever way it came in. Objects are watched
// through weak references, so a leak or an early free shows as a count.
#include <gtest/gtest.h>

#include "DesktopServices/GLibPointers.h"

namespace platform {
namespace {

// Counts the finalisations of the objects it watches.
struct Finalised {
  int count = 0;
  template <class T>
  T* watch(T* object) {
    g_object_weak_ref(G_OBJECT(object), [](gpointer data, GObject*) { ++static_cast<Finalised*>(data)->count; }, this);
    return object;
  }
};

TEST(GLibPointers, EachWayInGivesBackExactlyTheReferencesItTook) {
  Finalised finalised;
  {
    // A floating object: sunk, it belongs to the owner alone.
    auto floating = sinkObject(finalised.watch(G_INITIALLY_UNOWNED(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr))));
    EXPECT_FALSE(g_object_is_floating(floating.get()));
    // A new reference, taken as it is.
    auto taken = adoptObject(finalised.watch(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))));
    // Lent: the owner's own reference keeps it after the lender lets go.
    GObject* lent = finalised.watch(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    auto kept = refObject(lent);
    g_object_unref(lent);
    EXPECT_EQ(finalised.count, 0);
    kept.reset();
    EXPECT_EQ(finalised.count, 1);
  }
  EXPECT_EQ(finalised.count, 3);
}

// For a call that hands a new allocation back through T**: the owner takes
// it after the call, and what it held before is freed, not leaked.
TEST(GLibPointers, OutTakesWhatTheCallFillsIn) {
  Finalised finalised;
  GObjectPtr<GObject> owner(finalised.watch(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))));
  GObject* made = nullptr;
  auto fill = [&](GObject** into) {
    EXPECT_EQ(*into, nullptr);  // the call sees nothing of the old one
    *into = made = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  };
  fill(out(owner));
  EXPECT_EQ(finalised.count, 1);
  EXPECT_EQ(owner.get(), made);

  GLibPtr<GError> error;
  g_set_error_literal(out(error), G_FILE_ERROR, G_FILE_ERROR_FAILED, "first");
  EXPECT_STREQ(error->message, "first");
  auto noError = [](GError**) {};
  noError(out(error));
  EXPECT_EQ(error, nullptr);
}

// For a call that reads the array and may replace it (as GLib's option
// parser does): lent, then taken back, freed once.
TEST(GLibPointers, InOutLendsWhatTheOwnerHoldsAndTakesBackWhatIsLeft) {
  GLibPtr<gchar*> strings(g_strsplit("a,b,c", ",", -1));
  auto dropFirst = [](gchar*** array) {
    ASSERT_STREQ((*array)[0], "a");
    gchar** rest = g_strdupv(*array + 1);
    g_strfreev(*array);
    *array = rest;
  };
  dropFirst(inOut(strings));
  ASSERT_EQ(g_strv_length(strings.get()), 2u);
  EXPECT_STREQ(strings.get()[0], "b");
}

void unrefObject(GObject* object) { g_object_unref(object); }

TEST(GLibPointers, AListThatOwnsItsItemsFreesEveryOne) {
  Finalised finalised;
  GList* list = nullptr;
  for (int i = 0; i < 3; ++i) list = g_list_prepend(list, finalised.watch(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))));
  GLibListPtr<GObject, unrefObject> owned(list);
  owned.reset();
  EXPECT_EQ(finalised.count, 3);
}

}  // namespace
}  // namespace platform
