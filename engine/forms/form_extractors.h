// Forms and postbacks: the requests a page's forms and script links would
// send. Registered with the document processor at engine start.
#pragma once

namespace vt::engine {

void InstallFormExtractors();

}  // namespace vt::engine
