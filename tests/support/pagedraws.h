// What the pages of a PDF draw, read from their content streams: every
// placed image or form (a picture, a PDF drawn in), every filled rectangle
// (a TeX rule: borders, backgrounds) with its fill colour and every stroked
// one (with half its line width on each side), every other filled path (a
// drawn shape: the box round its points), in points from the page's bottom
// left, after the transformations in force; what a form draws is read too
// (its rectangles and images follow the form's own entry).
#pragma once

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace qs::testing {

struct Drawn {
    enum Kind { Image, Form, Fill, Stroke, Shape } kind;
    int page; // from 1
    double x0, y0, x1, y1;
    std::string colour; // of a fill (a stroke): the operands of its last rg, g or k (RG, G, K), joined by blanks
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    bool overlaps(const Drawn& o, double slack = 0.1) const
    {
        return page == o.page && x0 < o.x1 - slack && x1 > o.x0 + slack && y0 < o.y1 - slack && y1 > o.y0 + slack;
    }
};

namespace detail {

using Matrix = std::array<double, 6>;

inline Matrix times(const Matrix& m, const Matrix& n) // m then n
{
    return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
            m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

class DrawCollector : public QPDFObjectHandle::ParserCallbacks {
public:
    DrawCollector(QPDFObjectHandle resources, int page, std::vector<Drawn>& out)
        : resources_(resources), page_(page), out_(out)
    {
    }
    void handleObject(QPDFObjectHandle obj) override
    {
        if (!obj.isOperator()) {
            operands_.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        auto num = [&](std::size_t i) { return operands_.at(i).getNumericValue(); };
        if (op == "q")
            stack_.push_back(state_);
        else if (op == "Q" && !stack_.empty()) {
            state_ = stack_.back();
            stack_.pop_back();
        } else if (op == "cm" && operands_.size() == 6)
            state_.ctm = times({num(0), num(1), num(2), num(3), num(4), num(5)}, state_.ctm);
        else if ((op == "rg" || op == "g" || op == "k" || op == "RG" || op == "G" || op == "K") && !operands_.empty()) {
            std::string& c = std::islower(static_cast<unsigned char>(op[0])) ? state_.fill : state_.stroke;
            c.clear();
            for (std::size_t i = 0; i < operands_.size(); ++i)
                c += (i ? " " : "") + trimmed(num(i));
        } else if (op == "w" && operands_.size() == 1)
            state_.lineWidth = num(0);
        else if (op == "re" && operands_.size() == 4)
            rects_.push_back({num(0), num(1), num(0) + num(2), num(1) + num(3)});
        else if (op == "m" && operands_.size() == 2) {
            at_ = {num(0), num(1)};
            points(2);
        } else if (op == "l" && operands_.size() == 2) {
            lines_.push_back({at_[0], at_[1], num(0), num(1)});
            at_ = {num(0), num(1)};
            points(2);
        } else if ((op == "c" && operands_.size() == 6) || ((op == "v" || op == "y") && operands_.size() == 4))
            points(operands_.size());
        else if (op == "f" || op == "F" || op == "f*") {
            for (const auto& r : rects_)
                add(Drawn::Fill, r, state_.fill);
            if (!path_.empty()) {
                std::array<double, 4> box{1e300, 1e300, -1e300, -1e300};
                for (const auto& p : path_)
                    box = {std::min(box[0], p[0]), std::min(box[1], p[1]), std::max(box[2], p[0]),
                           std::max(box[3], p[1])};
                add(Drawn::Shape, box, state_.fill);
            }
            rects_.clear();
            lines_.clear();
            path_.clear();
        } else if (op == "S" || op == "s") {
            // the four sides of each rectangle
            const double h = state_.lineWidth / 2;
            for (const auto& r : rects_) {
                add(Drawn::Stroke, {r[0] - h, r[1] - h, r[2] + h, r[1] + h}, state_.stroke);
                add(Drawn::Stroke, {r[0] - h, r[3] - h, r[2] + h, r[3] + h}, state_.stroke);
                add(Drawn::Stroke, {r[0] - h, r[1] - h, r[0] + h, r[3] + h}, state_.stroke);
                add(Drawn::Stroke, {r[2] - h, r[1] - h, r[2] + h, r[3] + h}, state_.stroke);
            }
            // lines (a TeX rule is drawn as one, as thick as the rule):
            // butt ends, half the width on either side
            for (const auto& l : lines_) {
                const double x0 = std::min(l[0], l[2]), x1 = std::max(l[0], l[2]);
                const double y0 = std::min(l[1], l[3]), y1 = std::max(l[1], l[3]);
                if (y0 == y1)
                    add(Drawn::Stroke, {x0, y0 - h, x1, y0 + h}, state_.stroke);
                else if (x0 == x1)
                    add(Drawn::Stroke, {x0 - h, y0, x0 + h, y1}, state_.stroke);
                else
                    add(Drawn::Stroke, {x0 - h, y0 - h, x1 + h, y1 + h}, state_.stroke);
            }
            rects_.clear();
            lines_.clear();
            path_.clear();
        } else if (op == "n" || op == "B" || op == "b" || op == "W") {
            rects_.clear();
            lines_.clear();
            path_.clear();
        } else if (op == "Do" && operands_.size() == 1) {
            QPDFObjectHandle xo = resources_.getKey("/XObject").getKey(operands_[0].getName());
            const bool image = xo.isStream() && xo.getDict().getKey("/Subtype").isNameAndEquals("/Image");
            std::array<double, 4> box{0, 0, 1, 1};
            if (!image && xo.isStream()) {
                QPDFObjectHandle b = xo.getDict().getKey("/BBox");
                if (b.isArray() && b.getArrayNItems() == 4)
                    for (int i = 0; i < 4; ++i)
                        box[i] = b.getArrayItem(i).getNumericValue();
                QPDFObjectHandle m = xo.getDict().getKey("/Matrix");
                Matrix mm{1, 0, 0, 1, 0, 0};
                if (m.isArray() && m.getArrayNItems() == 6)
                    for (int i = 0; i < 6; ++i)
                        mm[i] = m.getArrayItem(i).getNumericValue();
                const State saved = state_;
                state_.ctm = times(mm, state_.ctm);
                add(Drawn::Form, box, "");
                QPDFObjectHandle res = xo.getDict().getKey("/Resources");
                DrawCollector inner(res.isDictionary() ? res : resources_, page_, out_);
                inner.state_ = state_;
                xo.parseAsContents(&inner);
                state_ = saved;
            } else
                add(Drawn::Image, box, "");
        }
        if (obj.isOperator())
            operands_.clear();
    }
    void handleEOF() override {}

private:
    struct State {
        Matrix ctm{1, 0, 0, 1, 0, 0};
        std::string fill = "0", stroke = "0";
        double lineWidth = 1;
    };
    static std::string trimmed(double v)
    {
        std::string s = std::to_string(v);
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
        return s;
    }
    // the points of a path's operator (its last n operands, in pairs)
    void points(std::size_t n)
    {
        for (std::size_t i = 0; i + 1 < n; i += 2)
            path_.push_back({operands_.at(i).getNumericValue(), operands_.at(i + 1).getNumericValue()});
    }
    void add(Drawn::Kind kind, const std::array<double, 4>& r, const std::string& colour)
    {
        double xs[4], ys[4];
        const double px[4] = {r[0], r[2], r[0], r[2]}, py[4] = {r[1], r[1], r[3], r[3]};
        for (int i = 0; i < 4; ++i) {
            xs[i] = px[i] * state_.ctm[0] + py[i] * state_.ctm[2] + state_.ctm[4];
            ys[i] = px[i] * state_.ctm[1] + py[i] * state_.ctm[3] + state_.ctm[5];
        }
        out_.push_back({kind, page_, *std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
                        *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4), colour});
    }
    QPDFObjectHandle resources_;
    int page_;
    std::vector<Drawn>& out_;
    std::vector<QPDFObjectHandle> operands_;
    std::vector<std::array<double, 4>> rects_, lines_;
    std::vector<std::array<double, 2>> path_; // the points of the path's other parts
    std::array<double, 2> at_{0, 0};
    State state_;
    std::vector<State> stack_;
};

} // namespace detail

// Everything the pages of pdf draw, page after page.
inline std::vector<Drawn> pageDraws(const std::filesystem::path& pdf)
{
    QPDF doc;
    doc.processFile(pdf.string().c_str());
    std::vector<Drawn> out;
    int n = 0;
    for (auto& page : QPDFPageDocumentHelper(doc).getAllPages()) {
        ++n;
        detail::DrawCollector c(page.getAttribute("/Resources", false), n, out);
        page.parseContents(&c);
    }
    return out;
}

// The height of each page (its media box), to turn pdftotext's positions
// (from the top) into the content's (from the bottom).
inline std::vector<double> pageHeights(const std::filesystem::path& pdf)
{
    QPDF doc;
    doc.processFile(pdf.string().c_str());
    std::vector<double> out;
    for (auto& page : QPDFPageDocumentHelper(doc).getAllPages()) {
        QPDFObjectHandle box = page.getAttribute("/MediaBox", false);
        out.push_back(box.getArrayItem(3).getNumericValue() - box.getArrayItem(1).getNumericValue());
    }
    return out;
}

inline std::vector<Drawn> drawnOf(const std::vector<Drawn>& all, Drawn::Kind kind, int page = 0)
{
    std::vector<Drawn> out;
    for (const auto& d : all)
        if (d.kind == kind && (page == 0 || d.page == page))
            out.push_back(d);
    return out;
}

} // namespace qs::testing
