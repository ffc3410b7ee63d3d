// Views, view controllers and buttons: lazy view loading, subview order,
// autoresizing, and target-action with a weakly held target.
#include "UIKit/UIView.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UIKit/UIViewController.h"

namespace platform {
namespace {
using ::testing::ElementsAre;

// Keeps the view that loadView creates in `made`, so a test can tell whether view() returns that
// very object, and counts how often each hook ran.
class CountingController : public UIViewController {
 public:
  int loads = 0, didLoads = 0;
  std::shared_ptr<UIView> made;

 protected:
  std::shared_ptr<UIView> loadView() override {
    ++loads;
    made = std::make_shared<UIView>(CGRectMake(0, 0, 10, 20));
    return made;
  }
  void viewDidLoad() override {
    ++didLoads;
    // The view must already count as loaded when this hook runs, not only after it returns.
    EXPECT_TRUE(isViewLoaded());
  }
};

TEST(UIViewController, LoadsItsViewOnTheFirstRead) {
  auto controller = std::make_shared<CountingController>();
  // Asking isViewLoaded must not trigger the load itself, which is why loads is still 0 on the
  // next line.
  EXPECT_FALSE(controller->isViewLoaded());
  EXPECT_EQ(controller->loads, 0);
  auto first = controller->view();
  auto second = controller->view();
  EXPECT_EQ(controller->loads, 1);
  EXPECT_EQ(controller->didLoads, 1);
  // Comparing shared pointers compares addresses, so an equal but separate view would fail here.
  EXPECT_EQ(first, controller->made);
  EXPECT_EQ(second, first);
}

TEST(UIView, KeepsSubviewsBackToFront) {
  auto parent = std::make_shared<UIView>();
  auto a = std::make_shared<UIView>(), b = std::make_shared<UIView>(), c = std::make_shared<UIView>();
  parent->addSubview(a);
  parent->addSubview(b);
  parent->addSubview(c);
  EXPECT_THAT(parent->subviews(), ElementsAre(a, b, c));
  EXPECT_EQ(b->superview(), parent);

  // Adding a view its parent already holds moves it instead of listing it twice: a, b, c becomes
  // b, c, a.
  parent->addSubview(a);  // brought to the front
  EXPECT_THAT(parent->subviews(), ElementsAre(b, c, a));

  auto other = std::make_shared<UIView>();
  other->addSubview(c);  // leaves its old superview
  EXPECT_THAT(parent->subviews(), ElementsAre(b, a));
  EXPECT_EQ(c->superview(), other);

  b->removeFromSuperview();
  EXPECT_THAT(parent->subviews(), ElementsAre(a));
  EXPECT_EQ(b->superview(), nullptr);
}

struct Resize {
  const char* name;
  std::uint32_t mask;
  CGRect after;  // the child's frame once the parent grows from 100x100 to 200x300
};
// GoogleTest finds this overload through the argument's namespace and uses it to name the case in
// failure messages instead of dumping the struct's raw bytes.
void PrintTo(const Resize& r, std::ostream* os) { *os << r.name; }

class Autoresizing : public ::testing::TestWithParam<Resize> {};

TEST_P(Autoresizing, ChildFollowsTheParentsNewSize) {
  auto parent = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  auto child = std::make_shared<UIView>(CGRectMake(10, 20, 60, 50));
  child->setAutoresizingMask(GetParam().mask);
  parent->addSubview(child);
  // The parent grows by 100 across and 200 down. Its origin moves to (5, 5) as well, which must
  // not shift the child, whose frame is relative to the parent. The child is attached beforehand
  // because this resize is what adjusts it.
  parent->setFrame(CGRectMake(5, 5, 200, 300));
  EXPECT_EQ(child->frame(), GetParam().after);
}

// Whichever part is flexible takes the whole growth: width 60 + 100 = 160, height 50 + 200 = 250,
// left margin 10 + 100 = 110, top margin 20 + 200 = 220. Flexible right and bottom margins give
// the same frame as no mask, since the growth lands beyond the child. The lambda's names become
// part of the test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Masks, Autoresizing,
    ::testing::Values(
        Resize{"none", UIViewAutoresizingNone, CGRectMake(10, 20, 60, 50)},
        Resize{"flexibleWidth", UIViewAutoresizingFlexibleWidth, CGRectMake(10, 20, 160, 50)},
        Resize{"flexibleHeight", UIViewAutoresizingFlexibleHeight, CGRectMake(10, 20, 60, 250)},
        Resize{"flexibleWidthAndHeight", UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight,
               CGRectMake(10, 20, 160, 250)},
        Resize{"flexibleLeftMargin", UIViewAutoresizingFlexibleLeftMargin, CGRectMake(110, 20, 60, 50)},
        Resize{"flexibleTopMargin", UIViewAutoresizingFlexibleTopMargin, CGRectMake(10, 220, 60, 50)},
        Resize{"flexibleRightAndBottomMargins",
               UIViewAutoresizingFlexibleRightMargin | UIViewAutoresizingFlexibleBottomMargin, CGRectMake(10, 20, 60, 50)}),
    [](const auto& info) { return std::string(info.param.name); });

// A resized child passes the change on to its own flexible subviews.
TEST(UIView, AutoresizingReachesGrandchildren) {
  const auto flexible = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  auto child = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  auto grandchild = std::make_shared<UIView>(CGRectMake(10, 10, 80, 80));
  child->setAutoresizingMask(flexible);
  grandchild->setAutoresizingMask(flexible);
  root->addSubview(child);
  child->addSubview(grandchild);
  // The growth is 290 by 744. The child takes all of it, then the grandchild does the same: 80 +
  // 290 = 370 and 80 + 744 = 824, with its offset of 10 kept.
  root->setFrame(CGRectMake(0, 0, 390, 844));
  EXPECT_EQ(child->frame(), CGRectMake(0, 0, 390, 844));
  EXPECT_EQ(grandchild->frame(), CGRectMake(10, 10, 370, 824));
}

// Stands in for the receiver of an action and copies each selector into its own string, so the
// record doesn't depend on how long the caller's string_view stays valid.
class Target : public NSObject {
 public:
  std::vector<std::string> performed;
  void performSelector(std::string_view selector) override { performed.emplace_back(selector); }
};

TEST(UIButton, SendsTheActionToItsTarget) {
  auto button = UIButton::buttonWithType(UIButtonType::System);
  auto target = std::make_shared<Target>();
  button->addTarget(target, "closeTapped", UIControlEventTouchUpInside);
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  // A second send must reach the target again, so the registration is not used up by the first.
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_THAT(target->performed, ElementsAre("closeTapped", "closeTapped"));
  EXPECT_EQ(button->buttonType(), UIButtonType::System);
}

TEST(UIButton, HoldsItsTargetWeakly) {
  auto button = UIButton::buttonWithType(UIButtonType::System);
  auto target = std::make_shared<Target>();
  // Observes the target without owning it, so after the reset below it expires only if the button
  // holds no strong reference.
  std::weak_ptr<Target> watch = target;
  button->addTarget(target, "closeTapped", UIControlEventTouchUpInside);
  target.reset();
  EXPECT_TRUE(watch.expired());
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);  // nobody to call; no harm
}

}  // namespace
}  // namespace platform
