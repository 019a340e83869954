// The results section's own state: the finished files of the current or last
// manual batch, the failures among them that a retry runs again, and the full
// cell texts of the results table. Only window/results_rows.cpp and the
// controller's own file include it; the batch, the queue, the theme
// rebuild and the error log use the controller's named methods.
#pragma once

#include <vector>

#include "app/corvanta_app.hpp"
#include "models.hpp"

namespace corvanta {

struct CorvantaApp::ResultsSection {
    std::vector<FileJobResult> failed_results;
    std::vector<FileJobResult> processing_results;
    // Row id of the results table to its full cell texts.
    FullTextMap status_full_values;
};

}  // namespace corvanta
