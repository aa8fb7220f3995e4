#pragma once
// The view gallery's list of pages. Each view folder adds its own file here (OverviewGallery.cpp and
// so on) with static registrations, so nobody edits a shared list:
//
//   static const tallimo::gallery::GalleryRegistration page{
//       "overview-page", QSize(900, 640), [](const tallimo::ViewEnvironment& env) { return new MyView(env); }};
//
// The gallery renders every page once light and once dark into "<name>-light.png" / "<name>-dark.png".
#include <QSize>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "ui/components/ViewEnvironment.h"

namespace tallimo::gallery {

struct GalleryPage {
    std::string name;
    /// Size of the rendered image; a width or height of 0 takes the widget's own size hint there.
    QSize size;
    /// Makes the page's widget (the gallery owns and deletes it).
    std::function<QWidget*(const ViewEnvironment&)> make;
};

/// Every registered page, in registration order.
std::vector<GalleryPage>& galleryPages();

struct GalleryRegistration {
    GalleryRegistration(std::string name, QSize size, std::function<QWidget*(const ViewEnvironment&)> make) {
        galleryPages().push_back(GalleryPage{std::move(name), size, std::move(make)});
    }
};

}  // namespace tallimo::gallery
