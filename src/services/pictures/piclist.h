// The picture list of a print configuration: one Picture per placement of an
// illustration (anchor, source file, size, position, captions, media and
// credit details), read from and written to a ".piclist" file, harvested from
// the \fig markers of the books when there is none, matched against image
// files on disk and merged with the lists of a diglot's other texts.
//
// Files: piclist.cpp (records, reading, writing, positions), picharvest.cpp
// (harvesting from book text), picsources.cpp (source search, destinations,
// merges).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qs {

class ViewApi;
class PicListEditor;

// The key of a picture file: the illustration series code in lower case when
// the file name ends in one ("ab01234", "_AB01234b", "xx_ab01234.jpg"), else
// the lower-cased base name with ( ) & + , . ; : blank and hyphen replaced by
// underscores ("My Pic (2).JPG" -> "my_pic__2_"). Sources are matched and
// picture checks kept under it.
std::string newBase(std::string_view fpath);

// A picture list's text with every attribute whose value does not fit its
// kind ("picvalues.tsv" of the data folder) left out of its line, so that
// no such value reaches the TeX macros; each is reported ("origin:line:
// anchor: key 'value' is not ...; the picture keeps its default").
std::string checkPiclistValues(std::string_view text, const std::string& origin,
                               const std::function<void(const std::string&)>& report);
// What is wrong with the value of a picture's field (nothing when it fits).
std::optional<std::string> picValueProblem(std::string_view key, std::string_view value);

// The two-letter illustration series codes, lower case.
const std::vector<std::string>& seriesCodes();
// The series code found anywhere in a file name (two letters and five
// digits, lower case), or nullopt.
std::optional<std::string> findSeriesCode(std::string_view name);

// The internal field of a picture read from a list file: the file and the
// line it was read from ("BSB-Default.piclist:12").
inline constexpr const char* kPlaceField = " place";

// Fields written as attributes of a list line, in order.
extern const std::array<const char*, 17> pos3parms;
// Fields of the legacy nine-part form, in order (alt first).
extern const std::array<const char*, 10> posparms;

// Where the credit of a picture comes from when a list is written (the
// picture checks).
class CreditSource {
public:
    virtual ~CreditSource() = default;
    struct Credit {
        // The credit text; nullopt when the picture has no record.
        std::optional<std::string> text;
        // Position, rotation and box style; nullopt when the credit box text
        // is not of the credit box form.
        std::optional<std::array<std::string, 3>> box;
    };
    virtual Credit getCreditInfo(const std::string& picKey) const = 0;
};

// Messages of the picture list (debug notes, warnings, and problems of the
// files it reads, "file:line: message").
enum class PicLogLevel { Debug, Warning };
using PicLog = std::function<void(PicLogLevel, const std::string&)>;

// One placement of a picture: a map of field name to text (truth values as
// "true"/"false") and a key "p001", "p002" ... drawn from a process-wide
// counter for every record made, copies included. Keys are unique within a
// run and never stored. Field names beginning with a blank are internal.
class Picture {
public:
    using Fields = std::map<std::string, std::string>;

    Picture();
    explicit Picture(Fields fields);
    Picture(std::initializer_list<Fields::value_type> fields);
    Picture(Picture&&) noexcept = default;
    Picture& operator=(Picture&&) noexcept = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // A new record with the same fields and a new key.
    Picture copy() const;

    const std::string& key() const { return key_; }
    const Fields& fields() const { return fields_; }

    bool has(const std::string& name) const { return fields_.count(name) > 0; }
    std::optional<std::string> get(const std::string& name) const;
    std::string get(const std::string& name, const std::string& dflt) const;
    // The field's text, empty when missing.
    const std::string& str(const std::string& name) const;
    // Whether the field reads as true ("true", "1", "yes", "on" in any case).
    bool isTrue(const std::string& name) const;
    void set(const std::string& name, std::string value) { fields_[name] = std::move(value); }
    bool erase(const std::string& name) { return fields_.erase(name) > 0; }

    // Same picture: equal srcref (or anchor, for a record without srcref)
    // and equal src. When they are the same and suffix is given, this record
    // takes the other's caption (its caption<suffix>, else its caption) as
    // caption<suffix>.
    bool sync(const Picture& other, const std::optional<std::string>& suffix = std::nullopt);

    // Gives the record a position for a page of cols columns, the diglot text
    // letter suffix choosing the default positions. With randomize the
    // position is picked from the list by the picture's anchor and file
    // name (the same one every time).
    void set_position(int cols, bool randomize, const std::string& suffix);

    // The anchor when src equals this record's src and, with bk, the anchor
    // begins with bk.
    std::optional<std::string> anchor_matches(const std::string& src,
                                              const std::optional<std::string>& bk = std::nullopt) const;

    // Names the job's copy of the found source (see Piclist::set_destinations);
    // an empty name means it could not be copied, and the record keeps no
    // destfile.
    using DestFn = std::function<std::string(Picture& pic, const std::string& srcpath, const std::string& proposed)>;
    void set_destination(const DestFn& fn = {}, const std::optional<std::set<std::string>>& keys = std::nullopt,
                         bool cropme = false, const PicLog& log = {});
    // Removes srcpath, destpath and destfile.
    void clear_src_paths();

    // The legacy fix-up: a pgpos of media letters becomes media, a pgpos that
    // is no position code moves to loc, "col*1.5" sizes split into size and
    // scale.
    void fixPicinfo();

private:
    Fields fields_;
    std::string key_;
};

// Options of Piclist::out.
struct PicOutOptions {
    std::vector<std::string> bks;       // only these books (empty: all)
    std::optional<std::string> skipkey; // skip records whose field is true
    bool usedest = false;               // src from destfile
    std::optional<std::string> media;   // only records with this media letter
    const CreditSource* checks = nullptr;
    bool hiderefs = false; // with usedest, leave ref out
};

class Piclist {
public:
    explicit Piclist(ViewApi* model = nullptr, bool diglot = false);
    Piclist(Piclist&&) noexcept = default;
    Piclist& operator=(Piclist&&) noexcept = default;

    // Binds the list to a view (project id, folder, configuration id), marks
    // it unloaded and empties the search list. The records stay.
    void clear(ViewApi* model = nullptr);
    // A list on the same view and diglot flag with copies of every record.
    Piclist copy() const;

    // The records in insertion order.
    std::vector<Picture*> get_pics() const;
    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    Picture* get(const std::string& key) const;
    // Removes by key; false when there is no such record.
    bool erase(const std::string& key);
    void remove(const Picture& pic) { erase(pic.key()); }
    // Removes every record whose anchor's first three characters are a given
    // book code.
    void clear_bks(const std::vector<std::string>& bks);

    // Without sync, a record that is the same picture as pic (its sync with
    // pic and suffix) is returned and pic is dropped; otherwise pic is added
    // and returned.
    Picture* add_picture(Picture pic, const std::optional<std::string>& suffix = std::nullopt, bool sync = false);
    // A record from fields, suffix inserted behind the anchor's book code.
    Picture* addpic(Picture::Fields fields, const std::string& suffix = "");

    // The configuration's list file: read it (true), or harvest the books
    // (false). True also when already loaded and not forced. False without a
    // project or configuration, or while a harvest runs.
    bool load_files(bool force = false);
    // The list file's path, or nullopt without a project and configuration.
    std::optional<std::filesystem::path> listPath() const;
    // Reads a ".piclist" text; a missing file reads nothing. Faulty lines are
    // reported through the log with file and line, and skipped.
    void read_piclist(const std::filesystem::path& fname);
    void read_piclist(std::istream& in, const std::string& name = "<stream>");
    void read_piclist_text(std::string_view text, const std::string& name);

    // Harvesting from the books' \fig markers.
    using PicFn = std::function<void(Picture)>;
    // Harvests every book file of the view, gives every record a random
    // two-column position and, unless nosave, asks the view to save them.
    void threadUsfms(bool nosave = false);
    // Harvests one book file (read with the project's code page).
    void read_sfm(const std::string& bk, const std::filesystem::path& fname, bool sync = false, const PicFn& fn = {});
    // Harvests the USFM text of one book: each figure becomes a record handed
    // to fn, or (without fn) added through add_picture with sync. Whoever
    // holds a book's text (a file, an in-memory book) feeds it here.
    void harvestText(const std::string& bk, std::string_view text, bool sync = false, const PicFn& fn = {});
    // A function that adds a record unless one of the same picture (see
    // Picture::sync) is already there, as add_picture does, but through an
    // index made once, for reading many records (the list must not change otherwise meanwhile).
    PicFn uniqueAdder();
    // Harvests the chosen books (code -> file) replacing their records, or
    // with sync keeping the records that are there and adding only new
    // pictures; every record added gets a position for cols columns.
    void read_books(const std::vector<std::string>& bks,
                    const std::vector<std::pair<std::string, std::filesystem::path>>& allbooks, bool random = false,
                    int cols = 2, bool sync = false);

    // Among records with the same non-empty anchor, keeps the first of each
    // src; records without src are never removed.
    void rmdups();

    // Writes the list (UTF-8, atomically) to fpath, or deletes fpath when no
    // line is left; without fpath gives the lines.
    std::vector<std::string> out(const std::optional<std::filesystem::path>& fpath, const PicOutOptions& opts = {});
    // Writes the list to fpath as out does, unless the file already says
    // what the list says (the same lines, in whatever order and with the
    // attributes in whatever order): such a file is left as it is. Gives
    // whether it wrote.
    bool save(const std::filesystem::path& fpath);
    // The parts of one record's line, or nullopt when it is skipped.
    std::optional<std::string> outstr(const Picture& pic, const PicOutOptions& opts) const;

    // Hands the list to a picture-list editor, with the book filter when
    // filtered.
    void updateView(PicListEditor& view, const std::optional<std::vector<std::string>>& bks = std::nullopt,
                    bool filtered = true) const;
    void set_positions(int cols = 1, bool randomize = false, const std::string& suffix = "");
    std::optional<std::string> getAnchor(const std::string& src,
                                         const std::optional<std::string>& bk = std::nullopt) const;
    // Records whose fields equal every given value (nullopt: field missing).
    std::vector<Picture*> find(const std::map<std::string, std::optional<std::string>>& fields) const;

    // --- Figure sources ---
    // Builds the folders to search and the extension ranking.
    void build_searchlist(const std::optional<std::filesystem::path>& figFolder = std::nullopt, bool exclusive = false,
                          const std::string& imgorder = "", bool lowres = true);
    struct SourceSearch {
        std::function<std::string(std::string_view)> filt = newBase; // null: the name itself
        std::string key = "srcpath";
        std::optional<std::set<std::string>> keys; // book codes, nullopt: all
        bool exclusive = false;
        std::optional<std::vector<Picture*>> data; // nullopt: every record
        std::optional<std::string> mode;
        std::optional<std::filesystem::path> figFolder;
        std::string imgorder;
        bool lowres = false;
    };
    // Finds the best image file for every picture with a src; gives the
    // pictures searched.
    std::vector<Picture*> getFigureSources(const SourceSearch& opts);
    std::vector<Picture*> getFigureSources() { return getFigureSources(SourceSearch{}); }
    void set_destinations(const Picture::DestFn& fn = {},
                          const std::optional<std::set<std::string>>& keys = std::nullopt, bool cropme = false);
    void clear_destinations();
    // Rebuilds the search list with the defaults and forgets every source.
    void clearSrcPaths();

    // --- Diglots ---
    // Brings the pictures of another text's list in: as caption<suffix> and
    // ref<suffix> of the same picture when captions are merged for its book,
    // else as copies anchored with the text letter. Copies of that text that
    // this merge did not add are removed.
    using BookPredicate = std::function<bool(const std::string& bk)>;
    void merge(const Piclist& pics, const std::string& suffix, const BookPredicate& mergeCaptions = {},
               bool bkanchors = false);
    template <std::same_as<bool> B>
    void merge(const Piclist& pics, const std::string& suffix, B mergeCaptions, bool bkanchors = false)
    {
        merge(pics, suffix, BookPredicate([mergeCaptions](const std::string&) { return mergeCaptions; }), bkanchors);
    }
    // Takes a text out again: its captions and its copies (its refs stay).
    void unmerge(const std::string& suffix);
    // The list of the text merged under suffix, as it was before the merge:
    // its copies with the letter taken off their anchors, and the pictures
    // that carry its caption or ref, with those as their caption and ref.
    Piclist extract(const std::string& suffix) const;
    // Copies the given fields from matching records of other.
    void merge_fields(const Piclist& other, const std::set<std::string>& fields, bool extend = false,
                      bool removeOld = false);

    // Search state.
    const std::vector<std::filesystem::path>& srchlist() const { return srchlist_; }
    const std::map<std::string, int>& extensions() const { return extensions_; }
    // The per-user image sets folder searched last (default: "imagesets" in
    // the per-user data folder).
    std::filesystem::path imagesetsDir;

    ViewApi* model() const { return model_; }
    const std::string& prj() const { return prj_; }
    const std::filesystem::path& basedir() const { return basedir_; }
    const std::string& config() const { return config_; }
    bool loaded = false;
    bool inthread = false;
    bool isdiglot = false;

    // Where notes and problems go (default: warnings to standard error).
    PicLog log;
    // The lines of the list files read that are no picture and were left
    // out, each as its warning ("file:line: ..."), in the order read.
    std::vector<std::string> leftOutLines;

private:
    // Leaves out the fields whose values do not fit their kind
    // ("picvalues.tsv" of the data folder), each noted as a warning: where,
    // the anchor, the key, the value and what it must be.
    void dropMisfits(Picture& pic, const std::string& where) const;
    // Leaves the control characters out of the fields (TeX cannot print
    // them), each field that held some noted as a warning with where.
    void dropControls(Picture& pic, const std::string& where) const;
    // The default media of a picture's copyright owner.
    std::string defaultMedia(const std::string& src, const std::optional<std::string>& loc = std::nullopt) const;
    std::string codepage() const;
    void note(PicLogLevel level, const std::string& msg) const;
    // The text of a file in the project's code page (UTF-8 when the code page
    // is unknown); a file that cannot be read or decoded is noted (undecodable
    // says what is lost) and gives nothing.
    std::optional<std::string> openText(const std::filesystem::path& fname, const std::string& undecodable) const;
    Picture* insert(Picture pic);
    void removeIf(const std::function<bool(const Picture&)>& pred);

    ViewApi* model_ = nullptr;
    std::string prj_;
    std::filesystem::path basedir_;
    std::string config_;
    std::vector<std::unique_ptr<Picture>> order_;
    std::unordered_map<std::string, Picture*> index_;
    std::vector<std::filesystem::path> srchlist_;
    std::map<std::string, int> extensions_;
    std::optional<std::string> lastMode_;
};

} // namespace qs
