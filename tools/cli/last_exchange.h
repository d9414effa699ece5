#pragma once

#include <optional>

#include "device/exchange_observer.h"

// Remembers how the command's last exchange ended, so that its messages can say more than "no
// valid answer": which exception, which other station, whether the port was held by another
// program. Installed for the length of one command.
class ExchangeWatch {
  public:
    ExchangeWatch();
    ~ExchangeWatch();
    ExchangeWatch(const ExchangeWatch&) = delete;
    ExchangeWatch& operator=(const ExchangeWatch&) = delete;
};

// The last exchange of the running command; none before the first.
std::optional<ExchangeRecord> LastExchange();
