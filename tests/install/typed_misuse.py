"""A wrong use of the package that its annotations let a type checker
catch: the rate is a number."""
import tervola

with tervola.open() as amp:
    amp.set_rate("512 Hz")
