#pragma once

// Registers every native name whose method exists, in the registry's order:
// the seven events, then the thirty methods. A name left out is answered
// "Method not found".
namespace app::hybrid {

void register_bridge_names();

}  // namespace app::hybrid
