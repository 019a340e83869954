// Actions that the header, the queue and the footer call whose windows are
// built in other files. Until such a file defines one, its entry here keeps
// the button harmless; that file then takes its definition out of this one.
#include "app/corvanta_app.hpp"

namespace corvanta {

void CorvantaApp::open_about() {}

}  // namespace corvanta
