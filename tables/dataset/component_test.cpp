#include "tables/dataset/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::platform {
namespace {

// Writes every notice it hears and every freeing into a shared log.
class TLogged : public TComponent {
 public:
  TLogged(TComponent* owner, std::string name, std::vector<std::string>& log) : TComponent(owner), log_(log) {
    SetName(std::move(name));
  }
  ~TLogged() override { log_.push_back("free " + Name()); }

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    // Only the name of a component still alive may be read.
    bool alive = operation == TOperation::opInsert;
    log_.push_back(Name() + (alive ? " +" + component->Name() : " -"));
  }

 private:
  std::vector<std::string>& log_;
};

TEST(ComponentTest, OwnerFreesItsComponentsLastFirstAndSiblingsHear) {
  std::vector<std::string> log;
  auto* owner = new TLogged(nullptr, "form", log);
  auto* a = new TLogged(owner, "", log);
  a->SetName("a");
  new TLogged(owner, "b", log);
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(a->Owner(), owner);
  log.clear();
  delete a;  // freed on its own: leaves the list, the sibling hears
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"free a", "form -", "b -"}));
  log.clear();
  delete owner;  // an owner being freed is past hearing of its own components
  EXPECT_EQ(log, (std::vector<std::string>{"free form", "free b"}));
}

TEST(ComponentTest, FreeNotificationReachesAcrossOwnersUntilRemoved) {
  std::vector<std::string> log;
  TLogged source(nullptr, "source", log);
  auto* watcher = new TLogged(nullptr, "watcher", log);
  auto* link = new TLogged(nullptr, "link", log);
  watcher->FreeNotification(link);
  source.FreeNotification(link);
  source.RemoveFreeNotification(link);
  log.clear();
  delete link;
  EXPECT_EQ(log, (std::vector<std::string>{"free link", "watcher -"}));
  log.clear();
  delete watcher;  // the freed link left no dangling subscription behind
  EXPECT_EQ(log, (std::vector<std::string>{"free watcher"}));
}

}  // namespace
}  // namespace vt::platform
