# S4 classes of the priors on g for generalised models. The native code reads
# the class name and the slots; the validity checks keep improper priors out.

#' @importFrom methods new representation setClass setMethod show validObject
NULL

is_single_number <- function(x) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x)
}

# TRUE when f can be called with one positional argument: it has at least one
# formal argument, and every further one has a default or is `...`.
takes_one_argument <- function(f) {
  if (!is.function(f)) return(FALSE)
  fmls <- formals(if (is.primitive(f)) args(f) else f)
  if (is.null(fmls) || length(fmls) == 0L) return(FALSE)
  if (identical(names(fmls)[1L], "...")) return(TRUE)
  rest <- fmls[-1L]
  all(names(rest) == "..." |
        !vapply(rest, function(d) identical(d, quote(expr = )), logical(1)))
}

check_hyper_a <- function(a) {
  if (!is_single_number(a) || a <= 2) {
    return(sprintf("slot a must be a single finite number > 2 (got %s)",
                   paste(format(a), collapse = ", ")))
  }
  TRUE
}

#' Priors on g for generalised models
#'
#' S4 classes of the four priors on the g-prior scale g that generalised
#' model spaces accept. Build them with [prior_hyperg()], [prior_hypergn()],
#' [prior_invgamma()] and [prior_custom()].
#'
#' @slot a Hyper-parameter a (above 2 for the hyper-g priors, the shape of the
#'   inverse gamma).
#' @slot n Sample size of the hyper-g/n prior (a whole number, at least 1).
#' @slot b Scale of the inverse gamma prior (above 0).
#' @slot logDens An R function of one number g returning log p(g).
#' @name g-priors
#' @aliases HypergPrior-class HypergnPrior-class InvGammaGPrior-class
#'   CustomGPrior-class
#' @keywords classes
NULL

# The classes of the priors on g, the one list every check and method uses.
g_prior_classes <- c("HypergPrior", "HypergnPrior", "InvGammaGPrior", "CustomGPrior")

#' @rdname g-priors
#' @export
setClass("HypergPrior", representation(a = "numeric"),
         validity = function(object) check_hyper_a(object@a))

#' @rdname g-priors
#' @export
setClass("HypergnPrior", representation(a = "numeric", n = "numeric"),
         validity = function(object) {
           ok <- check_hyper_a(object@a)
           if (!isTRUE(ok)) return(ok)
           n <- object@n
           if (!is_single_number(n) || n < 1 || n != round(n) ||
                 n > .Machine$integer.max) {
             return(sprintf("slot n must be a single whole number >= 1 (got %s)",
                            paste(format(n), collapse = ", ")))
           }
           TRUE
         })

#' @rdname g-priors
#' @export
setClass("InvGammaGPrior", representation(a = "numeric", b = "numeric"),
         validity = function(object) {
           if (!is_single_number(object@a) || object@a <= 0) {
             return(sprintf("slot a must be a single finite number > 0 (got %s)",
                            paste(format(object@a), collapse = ", ")))
           }
           if (!is_single_number(object@b) || object@b <= 0) {
             return(sprintf("slot b must be a single finite number > 0 (got %s)",
                            paste(format(object@b), collapse = ", ")))
           }
           TRUE
         })

#' @rdname g-priors
#' @export
setClass("CustomGPrior", representation(logDens = "function"),
         validity = function(object) {
           if (!takes_one_argument(object@logDens)) {
             return("slot logDens must be a function of one argument (g)")
           }
           TRUE
         })
