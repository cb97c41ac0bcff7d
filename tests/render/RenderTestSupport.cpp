#include "../ofx/TestSupport.h"

namespace nuvrel::ofxtest {

// This program starts no child processes of its own.
bool runAsChild() { return false; }

}  // namespace nuvrel::ofxtest
