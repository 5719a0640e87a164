# Interop peer: reads CBOR items as hex, one per line, and answers one line
# each: "ok <model>" with a neutral description of the decoded value, or
# "err <reason>". Used by test-interop.R as an independent decoder.
use strict;
use warnings;
use B ();
use CBOR::XS ();
use Encode ();

sub fmt_float {
    my ($v) = @_;
    return "f:nan" if $v != $v;
    return $v > 0 ? "f:inf" : "f:-inf" if $v * 0 != 0;
    return "f:" . sprintf("%.17g", $v);
}

sub text { return "t:" . unpack("H*", Encode::encode("UTF-8", $_[0])) }

sub model {
    my ($v) = @_;
    return "null" unless defined $v;
    my $r = ref $v;
    if ($r eq "") {
        my $flags = B::svref_2object(\$_[0])->FLAGS;
        return text($v) if utf8::is_utf8($v);
        return fmt_float($v) if $flags & B::SVf_NOK;
        return "i:$v" if $flags & B::SVf_IOK;
        return "b:" . unpack("H*", $v);
    }
    return "i:" . $v->bstr if $r eq "Math::BigInt";
    return $v ? "true" : "false" if $r eq "JSON::PP::Boolean" || $r eq "Types::Serialiser::Boolean";
    return "undef" if $r eq "Types::Serialiser::Error";
    return "tag" . $v->[0] . "(" . model($v->[1]) . ")" if $r eq "CBOR::XS::Tagged";
    return "[" . join(",", map { model($_) } @$v) . "]" if $r eq "ARRAY";
    return "{" . join(",", sort map { text($_) . ":" . model($v->{$_}) } keys %$v) . "}" if $r eq "HASH";
    return "other:$r";
}

my $cbor = CBOR::XS->new->max_depth(10000);
my @out;
while (my $line = <STDIN>) {
    chomp $line;
    my $v = eval { $cbor->decode(pack("H*", $line)) };
    if ($@) {
        (my $why = $@) =~ s/[\r\n].*//s;
        push @out, "err $why";
    } else {
        push @out, "ok " . model($v);
    }
}
print map { "$_\n" } @out;
