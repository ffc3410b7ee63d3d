#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/NSObject.h"

namespace platform {

struct CGRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CGRect&) const = default;
};
inline CGRect CGRectMake(double x, double y, double w, double h) { return {x, y, w, h}; }

struct UIColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
  static UIColor blackColor() { return {0, 0, 0, 1}; }
  static UIColor whiteColor() { return {1, 1, 1, 1}; }
  static UIColor clearColor() { return {0, 0, 0, 0}; }
  bool operator==(const UIColor&) const = default;
};

enum UIViewAutoresizing : std::uint32_t {
  UIViewAutoresizingNone = 0,
  UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
  UIViewAutoresizingFlexibleWidth = 1 << 1,
  UIViewAutoresizingFlexibleRightMargin = 1 << 2,
  UIViewAutoresizingFlexibleTopMargin = 1 << 3,
  UIViewAutoresizingFlexibleHeight = 1 << 4,
  UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

class UIResponder : public virtual NSObject {};

// Told, on the main thread, whenever something that shows on screen changes:
// a view's frame, colour, visibility or subviews, a button's title, a
// window's level or root, a view going away. A desktop backend sets one to
// follow the tree; without one nothing is told.
class UIViewObserver {
 public:
  virtual ~UIViewObserver() = default;
  virtual void viewTreeChanged() = 0;
};
void setUIViewObserver(UIViewObserver* observer);
void notifyUIViewObserver();

class UIView : public UIResponder {
 public:
  explicit UIView(CGRect frame = {}) : frame_(frame) {}
  ~UIView() override { notifyUIViewObserver(); }

  CGRect frame() const { return frame_; }
  // Resizes the subviews by their autoresizing masks.
  void setFrame(CGRect frame);
  CGRect bounds() const { return {0, 0, frame_.width, frame_.height}; }
  std::optional<UIColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(UIColor color) {
    backgroundColor_ = color;
    notifyUIViewObserver();
  }
  std::uint32_t autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(std::uint32_t mask) { autoresizingMask_ = mask; }
  bool isHidden() const { return hidden_; }
  virtual void setHidden(bool hidden) {
    hidden_ = hidden;
    notifyUIViewObserver();
  }

  // Back to front.
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  void addSubview(const std::shared_ptr<UIView>& view);
  void removeFromSuperview();
  std::shared_ptr<UIView> superview() const { return superview_.lock(); }

 private:
  CGRect frame_;
  std::optional<UIColor> backgroundColor_;
  std::uint32_t autoresizingMask_ = UIViewAutoresizingNone;
  bool hidden_ = false;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::weak_ptr<UIView> superview_;
};

enum class UIButtonType : std::int64_t { Custom = 0, System = 1 };
enum UIControlState : std::uint64_t { UIControlStateNormal = 0 };
enum UIControlEvents : std::uint64_t { UIControlEventTouchUpInside = 1 << 6 };

class UIButton : public UIView {
 public:
  static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);
  UIButtonType buttonType() const { return type_; }
  void setTitle(const std::string& title, UIControlState state);
  std::optional<std::string> titleForState(UIControlState state) const;
  void setTitleColor(UIColor color, UIControlState state);
  std::optional<UIColor> titleColorForState(UIControlState state) const;
  // Targets are held weakly, as the platform holds them.
  void addTarget(const std::shared_ptr<NSObject>& target, std::string action, UIControlEvents events);
  // What a tap does: each target registered for the events performs its action.
  void sendActionsForControlEvents(UIControlEvents events);

 private:
  struct Action {
    std::weak_ptr<NSObject> target;
    std::string selector;
    std::uint64_t events;
  };
  UIButtonType type_ = UIButtonType::Custom;
  std::optional<std::string> title_;
  std::optional<UIColor> titleColor_;
  std::vector<Action> actions_;
};

// The first view of type T in `view`'s tree, the view itself first, then
// each subview's tree in order; null when there is none.
template <class T>
std::shared_ptr<T> firstViewOfType(const std::shared_ptr<UIView>& view) {
  if (!view) return nullptr;
  if (auto found = std::dynamic_pointer_cast<T>(view)) return found;
  for (const auto& sub : view->subviews())
    if (auto found = firstViewOfType<T>(sub)) return found;
  return nullptr;
}

}  // namespace platform
