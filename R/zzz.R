# Integrations with packages in Suggests are registered without importing
# them: at once if the package is already loaded, otherwise by a hook that R
# runs when it loads. The hooks are taken down again when vexlin is unloaded,
# so a reloaded vexlin does not leave stale ones behind.

package_hooks <- new.env(parent = emptyenv())

on_package_load <- function(pkg, fun) {
  if (isNamespaceLoaded(pkg)) fun()
  hook <- function(...) fun()
  setHook(packageEvent(pkg, "onLoad"), hook)
  package_hooks[[pkg]] <- c(package_hooks[[pkg]], hook)
}

drop_package_hooks <- function() {
  for (pkg in ls(package_hooks)) {
    event <- packageEvent(pkg, "onLoad")
    ours <- package_hooks[[pkg]]
    keep <- Filter(function(h) !any(vapply(ours, identical, logical(1), h)),
                   getHook(event))
    setHook(event, keep, "replace")
  }
  rm(list = ls(package_hooks), envir = package_hooks)
}

# Loads bit64's namespace, when it is installed, so that the integer64
# values a decoder returns print and compute as numbers.
load_bit64 <- function() {
  if (!isNamespaceLoaded("bit64")) requireNamespace("bit64", quietly = TRUE)
  invisible()
}

.onLoad <- function(libname, pkgname) {
  load_status_table()
  on_package_load("plumber", register_plumber)
}

.onUnload <- function(libpath) {
  drop_package_hooks()
}
