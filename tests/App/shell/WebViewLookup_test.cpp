/*
 * Checks two searches of a controller tree for a web view: one looks only at each controller's own
 * view, the other also descends into subviews. Both run over the same table of small trees, so a
 * row shows where they agree and where they part. Together the rows fix the precedence: a
 * controller's own view, then its subviews in the searching form, then its children depth first,
 * then what it presents.
 */
#include "App/shell/WebViewLookup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/HostingController.h"

namespace tavro {
namespace {
using namespace platform;

using tavro::testing::HostingController;

// Lets the rows show that a web view is recognised by kind, not by its exact class.
class CustomWebView : public WKWebView {
 public:
  CustomWebView() : WKWebView(UIScreenBounds, nullptr) {}
};

// Makes a new web view on each call. Those a row leaves unnamed are decoys: results are compared
// by pointer, so finding a decoy fails the test.
std::shared_ptr<WKWebView> webView() { return WKWebView::initWithFrame(UIScreenBounds, nullptr); }
std::shared_ptr<UIViewController> hosting(std::shared_ptr<UIView> root) {
  return std::make_shared<HostingController>(std::move(root));
}
std::shared_ptr<UIViewController> plain() { return std::make_shared<UIViewController>(); }
std::shared_ptr<UIView> container(const std::vector<std::shared_ptr<UIView>>& subviews) {
  auto view = std::make_shared<UIView>(UIScreenBounds);
  for (const auto& sub : subviews) view->addSubview(sub);
  return view;
}

// A null expectation means that the walk must find nothing.
struct Tree {
  std::shared_ptr<UIViewController> root;
  std::shared_ptr<WKWebView> controllersOnly;    // what the controller-only walk must return
  std::shared_ptr<WKWebView> searchingSubviews;  // what the subview-searching walk must return
};

// Holds a builder, not a finished tree, because the table is made while tests are being
// registered; each test then builds its own.
struct LookupCase {
  std::string name;
  std::function<Tree()> build;
};

std::vector<LookupCase> lookupCases() {
  return {
      {"RootViewIsAWebView",
       [] {
         auto own = webView();
         auto root = hosting(own);
         root->addChildViewController(hosting(webView()));
         root->presentViewController(hosting(webView()));
         return Tree{root, own, own};
       }},
      {"WebViewInsideAContainer",
       [] {
         // Two views down and beside an empty sibling, so the search must go past the first
         // subview and below the first level.
         auto inner = webView();
         return Tree{hosting(container({std::make_shared<UIView>(), container({inner})})), nullptr, inner};
       }},
      {"ContainerBeforeChildren",
       [] {
         // Here the two forms part: the controller-only walk passes over the container and returns
         // the child's web view, while the other finds the inner one first.
         auto inner = webView();
         auto child = webView();
         auto root = hosting(container({inner}));
         root->addChildViewController(hosting(child));
         return Tree{root, child, inner};
       }},
      {"ChildBeforePresented",
       [] {
         auto child = webView();
         auto root = plain();
         root->addChildViewController(hosting(child));
         root->presentViewController(hosting(webView()));
         return Tree{root, child, child};
       }},
      {"FirstChildWins",
       [] {
         auto first = webView();
         auto root = plain();
         root->addChildViewController(plain());
         root->addChildViewController(hosting(first));
         root->addChildViewController(hosting(webView()));
         return Tree{root, first, first};
       }},
      {"DepthFirstThroughAGrandchild",
       [] {
         // The grandchild must beat the root's second child; a breadth-first walk would return the
         // decoy.
         auto deep = webView();
         auto root = plain();
         auto child = plain();
         child->addChildViewController(hosting(deep));
         root->addChildViewController(child);
         root->addChildViewController(hosting(webView()));
         return Tree{root, deep, deep};
       }},
      {"PresentedOnly",
       [] {
         auto presented = webView();
         auto root = plain();
         auto middle = plain();
         middle->presentViewController(hosting(presented));
         root->presentViewController(middle);
         return Tree{root, presented, presented};
       }},
      {"None",
       [] {
         auto root = hosting(container({std::make_shared<UIView>()}));
         root->addChildViewController(plain());
         return Tree{root, nullptr, nullptr};
       }},
      {"SubclassCounts",
       [] {
         std::shared_ptr<WKWebView> custom = std::make_shared<CustomWebView>();
         return Tree{hosting(custom), custom, custom};
       }},
      {"SubclassInsideAContainer",
       [] {
         std::shared_ptr<WKWebView> custom = std::make_shared<CustomWebView>();
         return Tree{hosting(container({custom})), nullptr, custom};
       }},
  };
}

void PrintTo(const LookupCase& row, std::ostream* out) { *out << row.name; }

class WebViewLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(WebViewLookupTest, ControllerOnlyForm) {
  auto tree = GetParam().build();
  EXPECT_EQ(findWebViewControllersOnly(tree.root), tree.controllersOnly);
}

TEST_P(WebViewLookupTest, SubviewSearchingForm) {
  auto tree = GetParam().build();
  EXPECT_EQ(findWebViewSearchingSubviews(tree.root), tree.searchingSubviews);
}

INSTANTIATE_TEST_SUITE_P(Trees, WebViewLookupTest, ::testing::ValuesIn(lookupCases()),
                         [](const auto& info) { return info.param.name; });

TEST(WebViewLookup, RootViewIsLoadedByTheWalk) {
  auto own = webView();
  auto root = hosting(own);
  // The lookup must be what loads the view, so the test stops here if it is loaded already.
  ASSERT_FALSE(root->isViewLoaded());
  EXPECT_EQ(findWebViewControllersOnly(root), own);
  EXPECT_TRUE(root->isViewLoaded());
}

TEST(WebViewLookup, SubviewWalkOfAnAbsentView) { EXPECT_EQ(findWebViewInSubviews(nullptr), nullptr); }

}  // namespace
}  // namespace tavro
