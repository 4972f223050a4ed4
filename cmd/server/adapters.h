// Adapters that give the HTTP front end its views of the generator and the issue service.
#pragma once

#include <memory>

#include "internal/generator/html.h"
#include "internal/nostr/issues.h"
#include "internal/server/interfaces.h"

namespace adapters {

std::shared_ptr<server::HTMLGeneratorInterface> GeneratorAdapter(
    std::shared_ptr<const generator::HTMLGenerator> generator);
std::shared_ptr<server::IssueServiceInterface> IssueServiceAdapter(
    std::shared_ptr<const nostr::IssueService> issues);

}  // namespace adapters
