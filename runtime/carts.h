// Carts and counter files: cart identifiers drawn under lock, and the
// numbered counter files (uni, order, automatic numbers, the error log).
#pragma once

#include <string>

#include "runtime/text.h"

struct CartState {
  std::string cart_id;
  std::string uni_number;
  std::string order_number;
};

// True when the id has the exact cart identifier shape and could have been
// drawn up to today.
bool ValidCart(Span id);
// Draws the request's cart identifier and sets the variable "cart" to it.
Span NewCart();
