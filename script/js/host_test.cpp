/*
 * Exercises the window and its objects directly from C++, with no script compiled: a test reads,
 * writes and calls properties on the objects. A recording link takes the browser's place. Its
 * Answers, keyed by full dotted path, supply what the host would reply, and its Reports and
 * Queries are compared as exact ordered lists, so an extra or missing entry fails a test too.
 */
#include "script/js/host.h"

#include <gtest/gtest.h>

#include "script/js/array.h"
#include "script/js/builtins.h"
#include "script/js/conversions.h"
#include "script/js/errors.h"
#include "script/js/test_link.h"

namespace vt::script {
namespace {

using TReports = std::vector<std::pair<std::string, std::string>>;

class HostTest : public ::testing::Test {
 protected:
  // Building the environment may itself write properties, so Reports is emptied to hold only the
  // test's own writes. Queries is not emptied here: a test that compares it clears it first.
  HostTest() : env_(BuildEnvironment(wall_, &link_)), global_(env_.Global) { link_.Reports.clear(); }

  TVart Get(TJSObject* object, const std::string& name) {
    TVart v;
    object->Get(name, v);
    return v;
  }
  TJSObject* Obj(TJSObject* object, const std::string& name) {
    TVart v = Get(object, name);
    EXPECT_EQ(v.Kind, vkObject) << name;
    return v.Obj;
  }
  // Goes through the Array constructor, so a lone number is taken as the length and not as an
  // element.
  TJSObject* NewArray(std::vector<TVart> elements) {
    TArgs args = MakeArgs(std::move(elements));
    TVart v;
    global_->ArrayConstructor->Construct(args, v);
    return v.Obj;
  }
  // Returns through result because ASSERT_NE needs a void function. A failed assertion leaves only
  // this helper, with result unchanged.
  void CallMethod(TJSObject* owner, const std::string& name, std::vector<TVart> arguments, TVart& result) {
    JSFunc* f = AsFunction(Get(owner, name));
    ASSERT_NE(f, nullptr) << name;
    CallFunction(*f, owner, MakeArgs(std::move(arguments)), result);
  }

  // The order of these members matters: BuildEnvironment uses the link and the wall, and global_
  // is read from env_. Destruction runs in reverse, so the link outlives the wall and its objects.
  TRecordingLink link_;
  TWall wall_;
  TEnvironment env_;
  JSGlobal* global_;
};

TEST_F(HostTest, LocationWritesReachTheSinkAsHref) {
  TJSObject* location = Obj(global_, "location");
  global_->Put("location", TVart::String("a.html"), 0);  // location = ... and window.location = ...
  EXPECT_EQ(Obj(global_, "location"), location) << "the window's location is not replaced";
  // The same name arises here by another route: the location's own path, "window.location", plus
  // ".href".
  location->Put("href", TVart::String("b.html"), 0);
  EXPECT_EQ(link_.Reports, (TReports{{"window.location.href", "a.html"}, {"window.location.href", "b.html"}}));
  EXPECT_EQ(Get(location, "href").Str, "b.html");

  TVart text;
  CallMethod(location, "toString", {}, text);
  EXPECT_EQ(text.Str, "b.html");
}

TEST_F(HostTest, LocationToStringAsksTheHostForHref) {
  link_.Answers["window.location.href"] = TVart::String("http://h/p");
  TVart text;
  CallMethod(Obj(global_, "location"), "toString", {}, text);
  EXPECT_EQ(text.Str, "http://h/p");
}

TEST_F(HostTest, WritesReportDottedPaths) {
  Obj(global_, "document")->Put("cookie", TVart::String("x"), 0);
  global_->Put("u", TVart::String("b.html"), 0);
  Obj(global_, "navigator")->Put("userAgent", TVart::String("z"), 0);
  EXPECT_EQ(link_.Reports,
            (TReports{{"window.document.cookie", "x"}, {"window.u", "b.html"}, {"window.navigator.userAgent", "z"}}));
}

TEST_F(HostTest, UnknownNamesAskTheHostUntilAScriptStoresThem) {
  TJSObject* navigator = Obj(global_, "navigator");
  link_.Answers["window.navigator.userAgent"] = TVart::String("Agent/1");
  // The link does hold this answer, but Get accepts only a string or a number, so the read below
  // gives undefined.
  link_.Answers["window.navigator.cpuClass"] = TVart::Boolean(true);  // not a string or number
  link_.Answers["window.screen.width"] = TVart::Number(1024);
  EXPECT_EQ(Get(navigator, "userAgent").Str, "Agent/1");
  EXPECT_EQ(Get(navigator, "cpuClass").Kind, vkUndefined);
  EXPECT_EQ(Get(Obj(global_, "screen"), "width").Num, 1024);
  EXPECT_EQ(Obj(global_, "clientInformation"), navigator);

  navigator->Put("userAgent", TVart::String("x"), 0);
  // Drops the queries made by the reads above, so that the empty list below shows the stored and
  // the inherited name were both found without asking.
  link_.Queries.clear();
  EXPECT_EQ(Get(navigator, "userAgent").Str, "x");
  EXPECT_TRUE(Get(navigator, "toString").Kind == vkObject) << "inherited names answer without the host";
  EXPECT_TRUE(link_.Queries.empty());

  EXPECT_EQ(Get(global_, "frames").Kind, vkUndefined);
  EXPECT_EQ(Get(global_, "Date").Kind, vkUndefined) << "there is no Date";
  EXPECT_EQ(link_.Queries, (std::vector<std::string>{"window.frames", "window.Date"}));
}

TEST_F(HostTest, ParentIsTheDocument) {
  TJSObject* parent = Obj(global_, "parent");
  EXPECT_EQ(parent, Obj(global_, "document"));
  EXPECT_EQ(Obj(parent, "location"), Obj(global_, "location"));
  EXPECT_EQ(Obj(parent, "parentWindow"), global_);
  EXPECT_EQ(Obj(global_, "self"), global_);
  EXPECT_EQ(Obj(global_, "window"), global_);
  link_.Queries.clear();
  // The path follows the object's Parent and HostName, not the route used to reach it: read
  // through "parent", the query still starts with "window.document".
  Get(parent, "document");
  EXPECT_EQ(link_.Queries, (std::vector<std::string>{"window.document.document"}));
  EXPECT_EQ(static_cast<JSHost*>(parent)->Path(), "window.document");
}

TEST_F(HostTest, WindowMethodsReportTheirArguments) {
  // Starts as a number so that the undefined seen after the call must have been written by it.
  TVart result = TVart::Number(1);
  CallMethod(global_, "alert", {TVart::String("a"), TVart::Number(1)}, result);
  EXPECT_EQ(result.Kind, vkUndefined);
  CallMethod(global_, "setTimeout", {TVart::String("go('c.html')"), TVart::Number(10)}, result);
  CallMethod(global_, "open", {}, result);
  // Three calls give four entries: two each from alert and setTimeout, with numbers turned into
  // text, and none from open, which got no arguments.
  EXPECT_EQ(
      link_.Reports,
      (TReports{
          {"HostFunction", "a"}, {"HostFunction", "1"}, {"HostFunction", "go('c.html')"}, {"HostFunction", "10"}}));
  EXPECT_EQ(Obj(global_, "alert"), Obj(global_, "showModelessDialog")) << "one shared function";
}

TEST_F(HostTest, CollectionsAnswerEveryNameWithOneItem) {
  TJSObject* document = Obj(global_, "document");
  TJSObject* images = Obj(document, "images");
  EXPECT_EQ(images->ClassName, "Collection");
  EXPECT_EQ(Get(images, "length").Num, 0);
  TJSObject* item = Obj(images, "3");
  EXPECT_EQ(Obj(images, "anything"), item);
  EXPECT_NE(Obj(Obj(document, "forms"), "myForm"), item) << "each collection has its own item";
  item->Put("src", TVart::String("p.gif"), 0);
  // The item reports the bare property name, without a window path.
  EXPECT_EQ(link_.Reports, (TReports{{"src", "p.gif"}}));
  EXPECT_TRUE(Get(images, "join").Kind == vkObject) << "collections inherit the array methods";

  EXPECT_EQ(Obj(Obj(Obj(document, "frames"), "0"), "location"), Obj(global_, "location"));

  // Storing index 7 raises the length to 7 + 1 = 8, as in an array.
  images->Put("7", TVart::Number(1), 0);
  EXPECT_EQ(Get(images, "length").Num, 8);
  EXPECT_THROW(images->Put("length", TVart::Number(-1), 0), EjsRangeError);
}

TEST_F(HostTest, ArrayLengthFollowsItsElements) {
  TJSObject* a = NewArray({});
  a->Put("5", TVart::Number(1), 0);
  EXPECT_EQ(Get(a, "length").Num, 6);
  a->Put("2", TVart::Number(1), 0);
  a->Put("x", TVart::Number(1), 0);
  EXPECT_EQ(Get(a, "length").Num, 6);
  // The largest length is 2^32 - 1, so the largest index is 4294967294. The name 4294967295 is one
  // too high, and "01" is not how the number 1 is written, so both are ordinary properties.
  a->Put("4294967295", TVart::Number(1), 0);
  a->Put("01", TVart::Number(1), 0);
  EXPECT_EQ(Get(a, "length").Num, 6) << "not indexes";
  a->Put("4294967294", TVart::Number(1), 0);
  EXPECT_EQ(Get(a, "length").Num, 4294967295.0);

  // Cutting the length to 2 removes the indexes from 2 up. Ordinary names stay, even 4294967295,
  // which looks larger than the new length.
  a->Put("length", TVart::Number(2), 0);
  EXPECT_EQ(Get(a, "length").Num, 2);
  size_t index = 0;
  for (const char* gone : {"2", "5", "4294967294"}) EXPECT_EQ(a->FindOwn(gone, index), 0) << gone;
  for (const char* kept : {"x", "4294967295", "01"}) EXPECT_EQ(a->FindOwn(kept, index), 1) << kept;

  a->Put("length", TVart::String("3"), 0);
  EXPECT_EQ(Get(a, "length").Num, 3);
  // One value for each way to be refused: a fraction, a negative, 2^32 (one above the maximum) and
  // NaN. The string "3" above was converted and accepted.
  for (double bad : {1.5, -1.0, 4294967296.0, kNaN}) {
    EXPECT_THROW(a->Put("length", TVart::Number(bad), 0), EjsRangeError) << bad;
  }
  // This call also sets index, which the attribute check on the next line relies on.
  EXPECT_EQ(a->FindOwn("length", index), 1);
  EXPECT_EQ(a->Properties.Item(index).Attributes, atDontEnum | atDontDelete);
  EXPECT_FALSE(a->Delete("length"));
}

TEST_F(HostTest, ShrinkingAHugeArrayVisitsOnlyItsElements) {
  TJSObject* a = NewArray({TVart::Number(4294967295.0)});
  a->Put("4294967000", TVart::String("far"), 0);
  a->Put("0", TVart::String("near"), 0);
  a->Put("length", TVart::Number(0), 0);  // returns at once: no walk over 2^32 indexes
  size_t index = 0;
  EXPECT_EQ(a->FindOwn("4294967000", index), 0);
  EXPECT_EQ(a->FindOwn("0", index), 0);
}

TEST_F(HostTest, NewImagesReportTheirSource) {
  TJSObject* imageConstr = Obj(global_, "Image");
  TVart image;
  TArgs args = MakeArgs({TVart::Number(10), TVart::Number(20)});
  static_cast<JSConstr*>(imageConstr)->Construct(args, image);
  EXPECT_EQ(image.Obj->ClassName, "Image");
  image.Obj->Put("src", TVart::String("q.gif"), 0);
  EXPECT_EQ(link_.Reports, (TReports{{"src", "q.gif"}}));
}

}  // namespace
}  // namespace vt::script
