// Steps of a long window scenario whose steps share state. Each step is
// numbered; when it ends (passed or failed) its picture of the screen and a
// record of its checks are kept as artefacts beside the other pictures:
// "<Suite>.<Test>-NN-<title>.png" and "...-NN-<title>.txt". A failure inside
// a step names the step, and a failed step ends the scenario's later steps.
#pragma once

#include <QImage>
#include <functional>
#include <string>
#include <vector>

namespace vt::testing {

class TScenarioSteps {
 public:
  // `picture` takes the step's picture, saved under the artefact name it is
  // given (ScreenShot under a display, GrabPng of the main window otherwise).
  using TPicture = std::function<QImage(const std::string& name)>;
  explicit TScenarioSteps(TPicture picture) : picture_(std::move(picture)) {}

  // Runs `body` as the next step unless an earlier one failed. False when
  // this step or an earlier one failed.
  bool Run(const std::string& title, const std::function<void()>& body);

  // The next step gets the number `number`: a scenario continued in a
  // later start of the program numbers on from the steps run before it.
  void NumberFrom(int number) { number_ = number - 1; }

  // A check of the running step: noted in its record; a failure names the
  // step and `what`. Returns `passed`.
  bool Check(bool passed, const std::string& what, const std::string& detail = "");

  // The artefact name of the running step ("NN-<title>").
  const std::string& StepName() const { return name_; }
  bool Failed() const { return failed_; }

 private:
  TPicture picture_;
  int number_ = 0;
  std::string name_;
  std::vector<std::string> record_;
  bool checkFailed_ = false;
  bool failed_ = false;
};

}  // namespace vt::testing
