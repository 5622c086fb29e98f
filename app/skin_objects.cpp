#include "app/skin_objects.h"

#include <map>
#include <string>

#include "batch/batch.h"
#include "app/drop_handling.h"
#include "app/embedded_pictures.h"
#include "skin/image_loading.h"

namespace dropshrink {

std::unique_ptr<skin::PngWindow> mainSkin;
std::unique_ptr<skin::PngPictureBox> overlayPicture;
std::unique_ptr<skin::PngWindow> helpSkin;
std::unique_ptr<skin::PngWindow> failuresSkin;

Gdiplus::GpImage* LoadedPicture(const EmbeddedBytes& picture) {
  static std::map<const unsigned char*, Gdiplus::GpImage*> loaded;
  Gdiplus::GpImage*& image = loaded[picture.data];
  if (!image) {
    image = skin::LoadImageFromBytes(picture.data, picture.size);
  }
  return image;
}

void CreateSkinObjects() {
  mainSkin = std::make_unique<skin::PngWindow>();
  overlayPicture = std::make_unique<skin::PngPictureBox>();
  helpSkin = std::make_unique<skin::PngWindow>();
  failuresSkin = std::make_unique<skin::PngWindow>();
}

void ExitCleanup() {
  mainSkin.reset();
  overlayPicture.reset();
  std::string().swap(outputFolder);
  std::string().swap(pickerInitialFolder);
  helpSkin.reset();
  failuresSkin.reset();
}

}  // namespace dropshrink
