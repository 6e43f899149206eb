# Shared by scripts/test, scripts/demo and scripts/bench: installs the Debian
# packages Drovik needs when they are missing.
drovik_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgtest-dev
                 xvfb xauth clang libclang-rt-dev fonts-dejavu-core
                 libcli11-dev nlohmann-json3-dev libssl-dev libsqlite3-dev uuid-dev sqlite3
                 libtomlplusplus-dev postgresql libpq-dev
                 libcpp-httplib-dev prometheus-cpp-dev chromium)

drovik_install_deps() {
  local missing=()
  for p in "${drovik_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
