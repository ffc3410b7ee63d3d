/*
 * Keeps the view tree and tells one observer about its changes. A parent owns its subviews through
 * shared pointers and each child points back weakly, so adding and removing must update both sides
 * together. A new frame works its way down the tree by the autoresizing masks. Changes to frames,
 * subviews, titles and title colours end by notifying the observer. A button also keeps a list of
 * weakly held targets, which a control event runs through in the order they were added.
 */
#include "UIKit/UIView.h"

#include <algorithm>

#include "Foundation/MainThread.h"

namespace platform {
namespace {
// Not owned. Views notify it even from their destructors, so it must be set back to null before
// the observer itself is destroyed.
UIViewObserver* observer = nullptr;

// Shares a change of the superview's size among the flexible parts of one axis.
void resizeAxis(double delta, bool flexibleLead, bool flexibleSize, bool flexibleTrail, double& origin, double& size) {
  int parts = int(flexibleLead) + int(flexibleSize) + int(flexibleTrail);
  if (parts == 0 || delta == 0) return;
  // The flexible parts share equally, whatever their present sizes. With delta 30 and all three
  // flexible, origin and size grow by 10 each, and the trailing margin gets the last 10 simply by
  // being what is left.
  double share = delta / parts;
  if (flexibleLead) origin += share;
  if (flexibleSize) size += share;
}
}  // namespace

void setUIViewObserver(UIViewObserver* o) { observer = o; }
void notifyUIViewObserver() {
  if (observer) observer->viewTreeChanged();
}

void UIView::setFrame(CGRect frame) {
  TAVRO_ASSERT_MAIN_THREAD();
  double dw = frame.width - frame_.width;
  double dh = frame.height - frame_.height;
  frame_ = frame;
  for (const auto& sub : subviews_) {
    CGRect f = sub->frame();
    auto m = sub->autoresizingMask();
    resizeAxis(dw, m & UIViewAutoresizingFlexibleLeftMargin, m & UIViewAutoresizingFlexibleWidth,
               m & UIViewAutoresizingFlexibleRightMargin, f.x, f.width);
    resizeAxis(dh, m & UIViewAutoresizingFlexibleTopMargin, m & UIViewAutoresizingFlexibleHeight,
               m & UIViewAutoresizingFlexibleBottomMargin, f.y, f.height);
    // Going through setFrame carries the change on to this subview's own subviews; a frame that
    // came out the same ends the descent here.
    if (!(f == sub->frame())) sub->setFrame(f);
  }
  notifyUIViewObserver();
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
  TAVRO_ASSERT_MAIN_THREAD();
  if (!view || view.get() == this) return;
  // Detaching first keeps a view in one parent's list at a time. Adding it again to the same
  // parent moves it to the end of the list, which is the front.
  view->removeFromSuperview();
  subviews_.push_back(view);
  view->superview_ = std::dynamic_pointer_cast<UIView>(shared_from_this());
  notifyUIViewObserver();
}

void UIView::removeFromSuperview() {
  TAVRO_ASSERT_MAIN_THREAD();
  auto parent = superview_.lock();
  // Without a living parent there is nothing to detach, and the observer is not told.
  if (!parent) return;
  auto& list = parent->subviews_;
  list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; }), list.end());
  superview_.reset();
  notifyUIViewObserver();
}

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
  auto button = std::make_shared<UIButton>();
  button->type_ = type;
  return button;
}

void UIButton::setTitle(const std::string& title, UIControlState) {
  title_ = title;
  notifyUIViewObserver();
}
std::optional<std::string> UIButton::titleForState(UIControlState) const { return title_; }
void UIButton::setTitleColor(UIColor color, UIControlState) {
  titleColor_ = color;
  notifyUIViewObserver();
}
std::optional<UIColor> UIButton::titleColorForState(UIControlState) const { return titleColor_; }

void UIButton::addTarget(const std::shared_ptr<NSObject>& target, std::string action, UIControlEvents events) {
  // The events are kept as a bit mask, so one entry can serve several of them. Nothing is merged:
  // a target added twice acts twice.
  actions_.push_back({target, std::move(action), static_cast<std::uint64_t>(events)});
}

void UIButton::sendActionsForControlEvents(UIControlEvents events) {
  // Loops over a copy, because an action may add targets to this button and so move the vector
  // under the loop. Targets added that way wait for the next event.
  auto actions = actions_;
  for (const auto& a : actions)
    if (a.events & events)
      if (auto target = a.target.lock()) target->performSelector(a.selector);
}

}  // namespace platform
