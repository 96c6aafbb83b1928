# Debian 12 packages Kiravo builds, tests and runs with. Sourced by the scripts.
KIRAVO_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libusb-1.0-0-dev libturbojpeg0-dev libjpeg62-turbo-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-translations-l10n libgl-dev libgl1-mesa-dri qcoro-qt6-dev nlohmann-json3-dev qtkeychain-qt6-dev libarchive-dev libxcb1-dev
  xvfb xauth x11-utils xdotool imagemagick python3 umockdev libumockdev-dev openbox
  locales opencolorio-tools
  libsecret-1-0 gnome-keyring dbus-daemon openssl gdb
  exiv2 libqt6opengl6-dev libsecret-tools
)
KIRAVO_FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev libfuzzer-16-dev)

# Installs whichever of the given packages are missing (needs root or sudo).
kiravo_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds into $1 (default: build) with extra CMake arguments.
kiravo_build() {
  local dir="${1:-build}"; shift || true
  cmake -S "$KIRAVO_ROOT" -B "$KIRAVO_ROOT/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$KIRAVO_ROOT/$dir"
}
