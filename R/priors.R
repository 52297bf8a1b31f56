# Constructors of the priors on g for generalised model spaces.

# Runs a constructor and turns a failed validity check into an error that
# names the user's argument.
new_g_prior <- function(.class, .arg_names, ...) {
  tryCatch(methods::new(.class, ...), error = function(e) {
    msg <- conditionMessage(e)
    msg <- sub("^.*invalid class .* object: ", "", msg)
    for (nm in names(.arg_names)) {
      msg <- gsub(paste0("slot ", nm, "\\b"), paste0("`", .arg_names[[nm]], "`"), msg)
    }
    stop(msg, call. = FALSE)
  })
}

as_prior_number <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) {
    arg_stop(name, "must be a single number, not ", describe_value(x))
  }
  as.double(x)
}

#' Hyper-g prior on g
#'
#' The prior with density ((a - 2) / 2) (1 + g)^(-a/2) on g > 0.
#'
#' @param a Hyper-parameter, above 2; 4 by default (a uniform prior on the
#'   shrinkage factor 1 / (1 + g) for a = 4).
#' @return An object of class "HypergPrior".
#' @seealso [prior_hypergn()], [prior_invgamma()], [prior_custom()], [model_space()]
#' @examples
#' prior_hyperg()
#' prior_hyperg(a = 3)
#' @export
prior_hyperg <- function(a = 4) {
  new_g_prior("HypergPrior", c(a = "a"), a = as_prior_number(a, "a"))
}

#' Hyper-g/n prior on g
#'
#' The prior with density ((a - 2) / (2 n)) (1 + g / n)^(-a/2) on g > 0; the
#' default prior on g of generalised model spaces, with n the number of
#' observations.
#'
#' @param a Hyper-parameter, above 2; 4 by default.
#' @param n Sample size, a whole number of at least 1.
#' @return An object of class "HypergnPrior".
#' @seealso [prior_hyperg()], [model_space()]
#' @examples
#' prior_hypergn(n = 100)
#' @export
prior_hypergn <- function(a = 4, n) {
  if (missing(n)) arg_stop("n", "is missing: give the number of observations")
  new_g_prior("HypergnPrior", c(a = "a", n = "n"),
              a = as_prior_number(a, "a"), n = as_prior_number(n, "n"))
}

#' Inverse gamma prior on g
#'
#' The prior with density b^a / Gamma(a) g^(-a-1) exp(-b / g) on g > 0.
#'
#' @param a Shape, above 0.
#' @param b Scale, above 0.
#' @return An object of class "InvGammaGPrior".
#' @seealso [prior_hyperg()], [model_space()]
#' @examples
#' prior_invgamma(a = 0.5, b = 50)
#' @export
prior_invgamma <- function(a, b) {
  if (missing(a)) arg_stop("a", "is missing: give the shape of the inverse gamma prior")
  if (missing(b)) arg_stop("b", "is missing: give the scale of the inverse gamma prior")
  new_g_prior("InvGammaGPrior", c(a = "a", b = "b"),
              a = as_prior_number(a, "a"), b = as_prior_number(b, "b"))
}

#' Prior on g given by its log density
#'
#' Any prior on g > 0 given as an R function that returns log p(g), the log
#' density of g itself (not of log g). It is evaluated many times per model,
#' so it should be fast and vectorisation is not needed.
#'
#' @param log_dens A function of one number g returning one number.
#' @return An object of class "CustomGPrior".
#' @seealso [prior_hyperg()], [model_space()]
#' @examples
#' # an exponential prior with mean 100
#' prior_custom(function(g) dexp(g, rate = 1 / 100, log = TRUE))
#' @export
prior_custom <- function(log_dens) {
  if (missing(log_dens)) arg_stop("log_dens", "is missing: give a function of g")
  if (!is.function(log_dens)) {
    arg_stop("log_dens", "must be a function of one argument g, not an object of class ",
             class(log_dens)[1L])
  }
  new_g_prior("CustomGPrior", c(logDens = "log_dens"), logDens = log_dens)
}

# The prior on g of a space, one of the four S4 priors in both kinds of
# space: NULL is hyper-g/n with a = 4 and n the number of observations, and
# the names "hyper-g/n" and "hyper-g" stand for a = 4. A normal space takes
# these two alone, which the closed form of its Bayes factor knows.
resolve_g_prior <- function(g_prior, n, normal = FALSE) {
  named <- is.character(g_prior) && length(g_prior) == 1L && !is.na(g_prior)
  if (is.null(g_prior) || (named && g_prior == "hyper-g/n")) return(prior_hypergn(4, n))
  if (named && g_prior == "hyper-g") return(prior_hyperg(4))
  if (normal && !isS4(g_prior)) {
    arg_stop("g_prior", 'must be "hyper-g/n" or "hyper-g" (both with a = 4): the ',
             "closed form for normal responses supports these two only")
  }
  if (!isS4(g_prior) || !(class(g_prior)[1L] %in% g_prior_classes)) {
    arg_stop("g_prior", "must be made by prior_hyperg(), prior_hypergn(), ",
             "prior_invgamma() or prior_custom() (or be \"hyper-g/n\" or \"hyper-g\"), ",
             "not ", if (isS4(g_prior)) paste0("an object of class ", class(g_prior)[1L])
             else describe_value(g_prior))
  }
  methods::validObject(g_prior)
  if (normal) normal_g_prior_name(g_prior, n)
  g_prior
}

# The name under which the native closed form of a normal space takes its
# prior on g ("gPrior" of the data list): hyper-g (a = 4) or hyper-g/n (a = 4,
# n = nObs); any other prior is an error.
normal_g_prior_name <- function(g_prior, n) {
  if (methods::is(g_prior, "HypergPrior") && isTRUE(g_prior@a == 4)) {
    return("hyper-g")
  }
  if (methods::is(g_prior, "HypergnPrior") && isTRUE(g_prior@a == 4) && isTRUE(g_prior@n == n)) {
    return("hyper-g/n")
  }
  arg_stop("g_prior", "is ", describe_g_prior(g_prior), ", but the closed form for ",
           "gaussian() with identity link supports hyper-g (a = 4) and hyper-g/n ",
           "(a = 4, n = ", n, ") only")
}

# One line per prior, shared by show() and the print methods of spaces.
describe_g_prior <- function(prior) {
  # A name stands for a = 4, as model_space() takes it.
  if (is.character(prior)) return(paste0(prior, " (a = 4)"))
  switch(class(prior)[1L],
         HypergPrior = sprintf("hyper-g (a = %s)", format(prior@a)),
         HypergnPrior = sprintf("hyper-g/n (a = %s, n = %s)", format(prior@a), format(prior@n)),
         InvGammaGPrior = sprintf("inverse gamma (a = %s, b = %s)", format(prior@a),
                                  format(prior@b)),
         CustomGPrior = "custom log density",
         class(prior)[1L])
}

for (cl in g_prior_classes) {
  setMethod("show", cl, function(object) {
    cat("Prior on g: ", describe_g_prior(object), "\n", sep = "")
    invisible(object)
  })
}
rm(cl)
