#include "appserver/SignInPolicy.h"

namespace velmora::appserver {

void AddSignInOptions(boost::program_options::options_description&, SignInSettings&) {}

}  // namespace velmora::appserver
