// What a print job adds to its books from outside their text: module
// flattening, interlinear glosses and Strong's numbers (plugged into the
// book conversion), and the cross-reference and question notes written as
// each book copy's ".triggers" file.
#pragma once

#include <filesystem>
#include <string>

namespace qs {

class TexModel;
class ViewModel;

// Whether the configuration uses an outside cross-reference list (its
// switch is stored "%" when on, so that the template's line drops out).
bool xrefListOn(const TexModel& model);

// Sets the model's conversion hooks for modules, interlinear glosses and
// Strong's numbers from the configuration.
void installJobSources(TexModel& model, ViewModel& view);

// Gathers the notes of book bk (cross-reference list, questions) and
// writes "<copy>.triggers" in the print folder, or removes an old one when
// there are none. A list or questions file that cannot be read is reported
// and the book gets no notes.
void writeBookNotes(TexModel& model, ViewModel& view, const std::string& bk, const std::filesystem::path& copy);

} // namespace qs
